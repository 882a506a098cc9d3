// The history view: resting size by price over time, with the trades and the trade delta,
// opened and closed by the user. Nothing of it exists while it is closed: its elements are made
// on opening and removed on closing, and the commands and listeners it needs come and go with
// them.
//
// The heat is one canvas that scrolls by one column when a column comes (the old picture is
// copied one column to the left, the new column is written at the right); only a change of
// scale, grouping or centre draws it whole. Lines and trades sit on a second canvas that
// scrolls with it: a column draws only the strip its marks can reach, so its cost does not
// grow with the span's trades. The pointer's readout is text beside the canvases, so
// hovering never repaints them. The volume profile and the time axis are drawn again only
// when the columns in view change.
//
// Looking back, the view shows columns read for the span it stands at; it stands still until
// the user moves it, whatever the live stream brings.
//
// This file holds the view's constants and the picture's state, which its parts (the files
// named history_*.js) share; what only one part needs stays in that part.
Quire.history = (() => {
  'use strict';

  const MIN_ROW_PX = 6;

  const state = {
    open: false,
    el: null, // the view's elements while open
    span: 300,
    group: 1,
    columnMs: 0,
    epoch: null,
    bigPrint: null,
    bigPrintAuto: true,
    bigPrintFactor: null, // the threshold's multiple of the median print, from the back end
    live: true, // the page's own belief, for the columns it repeats while none come
    opening: null, // the open_history call in flight
    askedAt: null, // with the latency marks on: when the history in view was asked for
    slots: [], // oldest first: { k, col, repeat }
    capacity: 0,
    rowPx: MIN_ROW_PX,
    fitted: 0, // columns with prices the grouping was chosen from, up to FIT_COLUMNS
    centre: 0, // the row at the middle of the heat
    scale: 0, // the eased scale, in shares
    target: 0,
    drawnScale: 0,
    heatWhole: true, // the next drawing draws the heat whole, else only the new columns
    newColumns: 0,
    overlayWhole: true, // the next drawing draws the lines and trades whole, else the new strip
    overlayDirty: false,
    profileDirty: true,
    timesDirty: true,
    back: null, // while looking back: the key of the newest column in view; null at the live edge
    liveMs: null, // the end of the newest column the live stream brought
    oldestMs: null, // the oldest time stored for the symbol, once a read has said
    newestMs: null, // the end of the newest column recorded, once a read has said
  };

  const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
  const cents = (price) => Math.round(price * 100);
  const rowOf = (price, up) => (up ? Math.ceil(cents(price) / state.group) : Math.floor(cents(price) / state.group));
  const priceOfRow = (row) => (row * state.group) / 100;

  return {
    AXIS_WIDTH: 56, // price labels at the right of the heat, beside the ladder
    COL_PX: 2,
    MIN_ROW_PX,
    MAX_ROW_PX: 40,
    MAX_RADIUS: 16, // a print's circle, at most
    // The grouping follows the first columns with prices: a book just subscribed to fills in
    // over its first frames.
    FIT_COLUMNS: 10,
    DELTA_HEIGHT: 44,
    PROFILE_WIDTH: 44, // the volume profile between the heat and the price labels
    TIME_HEIGHT: 26, // the time axis: times of day, and under them the dates
    SPANS: [60, 300, 900, 3600],
    GROUPS: [1, 2, 5, 10, 25, 50, 100], // cents
    FRAME_MS: 100, // at most ten drawings a second
    state,
    clamp,
    cents,
    rowOf,
    priceOfRow,
  };
})();
