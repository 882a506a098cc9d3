// The history view's columns: a snapshot taken in, the columns that come after it, and the
// columns the page repeats while none come.
Quire.history.columns = (() => {
  'use strict';

  const H = Quire.history;
  const s = H.state;
  const { isNum } = Quire.format;

  let repeatTimer = null;

  // A column's cells at the current grouping: resting size per row (bids round down, asks
  // up), and the band of rows the gateway sent, outside which nothing is known.
  function prepare(col) {
    const cells = new Map();
    let lo = Infinity;
    let hi = -Infinity;
    const add = (levels, up) => {
      for (const [price, size] of levels || []) {
        if (!isNum(price) || !isNum(size)) continue;
        const row = H.rowOf(price, up);
        cells.set(row, (cells.get(row) || 0) + size);
        lo = Math.min(lo, row);
        hi = Math.max(hi, row);
      }
    };
    add(col.bids, false);
    add(col.asks, true);
    col.cells = cells;
    col.lo = lo;
    col.hi = hi;
    col.trades = Array.isArray(col.trades) ? col.trades : [];
    col.marks = marksOf(col.trades, col.big_print);
    col.group = s.group;
    return col;
  }

  // A column's prints as circles: one for each row and side, its area the volume traded
  // there. An hour's span holds hundreds of prints a column, which drawn one by one cost more
  // than the rest of the view.
  //
  // A circle is ringed when one print in it reached the big-print threshold in force for its
  // column, never for a sum: the back end merges small prints into one entry of their total and
  // gives the largest single print merged in as the entry's fifth element. An entry without it
  // (an older back end) may be such a sum, so it rings nothing.
  function marksOf(trades, threshold) {
    const marks = new Map();
    for (const [, price, size, side, largest] of trades) {
      if (!isNum(price) || !isNum(size)) continue;
      const aggressor = side > 0 ? 1 : side < 0 ? -1 : 0;
      const row = H.rowOf(price, aggressor > 0);
      const key = row * 3 + aggressor + 1;
      const big = isNum(threshold) && isNum(largest) && largest >= threshold;
      const mark = marks.get(key);
      if (mark) {
        mark.size += size;
        mark.ring ||= big;
      } else {
        marks.set(key, { row, side: aggressor, size, ring: big });
      }
    }
    return [...marks.values()];
  }

  function cellsOf(col) {
    if (col.group !== s.group) prepare(col);
    return col;
  }

  // A column of a snapshot as it comes: its cells are made when first drawn or read, at the
  // grouping of that moment, not once for each grouping tried while the view fits itself.
  function admit(col) {
    col.trades = Array.isArray(col.trades) ? col.trades : [];
    return col;
  }

  // The lowest and highest bid and ask prices the gateway sent, whatever the grouping.
  function extentOf(col) {
    if (col.extent) return col.extent;
    const extent = { bidLo: Infinity, bidHi: -Infinity, askLo: Infinity, askHi: -Infinity };
    for (const [levels, lo, hi] of [[col.bids, 'bidLo', 'bidHi'], [col.asks, 'askLo', 'askHi']]) {
      for (const [price, size] of levels || []) {
        if (!isNum(price) || !isNum(size)) continue;
        extent[lo] = Math.min(extent[lo], price);
        extent[hi] = Math.max(extent[hi], price);
      }
    }
    col.extent = extent;
    return extent;
  }

  // A column the back end left out is the one before it again, with no trades of its own.
  function repeatOf(col, k, gap) {
    return { k, col: gap ? { live: false, t: k * s.columnMs, trades: [], bids: [], asks: [], bid: null, ask: null, delta: col ? col.delta : null } : col, repeat: true };
  }

  function keyOf(col) {
    return Math.round(col.t / s.columnMs);
  }

  function push(slot) {
    s.slots.push(slot);
    s.newColumns++;
    if (s.slots.length > s.capacity) s.slots.splice(0, s.slots.length - s.capacity);
  }

  function add(col) {
    const k = keyOf(col);
    const last = s.slots.length ? s.slots[s.slots.length - 1] : null;
    if (last && k <= last.k) {
      // late for a column already repeated: put it in its place and draw everything again
      const i = s.slots.findIndex((slot) => slot.k === k);
      if (i < 0) return;
      s.slots[i] = { k, col: prepare(col), repeat: false };
      s.heatWhole = true;
      s.overlayWhole = true;
    } else {
      if (last) {
        const from = Math.max(last.k + 1, k - s.capacity);
        for (let j = from; j < k; j++) push(repeatOf(last.col, j, false));
      }
      push({ k, col: prepare(col), repeat: false });
    }
    // The legend tells the threshold now; the rings already drawn keep their own columns'.
    if (isNum(col.big_print)) s.bigPrint = col.big_print;
    if (s.fitted < H.FIT_COLUMNS) H.scale.fitGroup();
    H.scale.recentre();
    H.scale.retarget();
    s.overlayDirty = true;
    H.frame.schedule();
  }

  // While no column comes the market is as it was, or not live: the view goes on moving.
  function repeatTick() {
    repeatTimer = null;
    if (!s.open || s.columnMs <= 0) return;
    const last = s.slots[s.slots.length - 1];
    if (last) {
      const grace = Math.max(s.columnMs, 1000);
      const due = Math.floor((Date.now() - grace) / s.columnMs) - last.k;
      for (let j = 1; j <= Math.min(due, s.capacity); j++) push(repeatOf(last.col, last.k + j, !s.live));
      if (due > 0) {
        s.overlayDirty = true;
        H.frame.schedule();
      }
    }
    repeatTimer = setTimeout(repeatTick, s.columnMs);
  }

  function stopRepeating() {
    if (repeatTimer !== null) clearTimeout(repeatTimer);
    repeatTimer = null;
  }

  function load(snapshot) {
    if (!snapshot || !isNum(snapshot.column_ms) || snapshot.column_ms <= 0) return;
    s.columnMs = snapshot.column_ms;
    s.epoch = snapshot.epoch;
    s.bigPrint = isNum(snapshot.big_print) ? snapshot.big_print : null;
    s.bigPrintAuto = snapshot.big_print_auto !== false;
    s.bigPrintFactor = isNum(snapshot.big_print_factor) ? snapshot.big_print_factor : null;
    s.slots = [];
    s.scale = 0;
    s.target = 0;
    s.drawnScale = 0; // a new picture: drawn whole
    s.heatWhole = true;
    s.overlayWhole = true;
    s.newColumns = 0;
    s.fitted = 0;
    s.timesDirty = true;
    const columns = Array.isArray(snapshot.columns) ? snapshot.columns : [];
    for (const col of columns.slice(-s.capacity * 4)) {
      if (!col || !isNum(col.t)) continue;
      const k = keyOf(col);
      const last = s.slots[s.slots.length - 1];
      if (last && k <= last.k) continue;
      if (last) for (let j = Math.max(last.k + 1, k - s.capacity); j < k; j++) push(repeatOf(last.col, j, false));
      push({ k, col: admit(col), repeat: false });
    }
    H.scale.fitGroup();
    if (repeatTimer === null) repeatTimer = setTimeout(repeatTick, s.columnMs);
  }

  return { admit, cellsOf, extentOf, add, load, stopRepeating };
})();
