// Looking back through the history: the view stands at a span of the past, read from the back
// end ("read_history") for the columns in view and a margin, and stands still until the user
// moves it. The live stream goes on meanwhile; the live picture is read again on return.
//
// One read at a time: moves made while a read is under way ask for nothing, and its reply, no
// longer for the span in view, is dropped for one read of where the view stands now. A move
// draws at once what the reads so far hold of its span; the reply fills in the rest.
Quire.history.back = (() => {
  'use strict';

  const MAX_READ_MS = 3600 * 1000; // the longest span one read may ask for
  const MINUTE_MS = 60000;

  const H = Quire.history;
  const s = H.state;
  const { isNum, errorText } = Quire.format;
  const { invoke } = Quire.bridge;
  const { showText, setClass } = Quire.dom;

  let held = new Map(); // key -> slot: the columns the reads (or the live view) gave
  let reading = null; // the read under way
  let answered = false; // a read has said how old the history is
  let homeWanted = false; // Home waits for a read to learn the oldest time
  let fallback = false; // looking back only because nothing newer is stored, not by the user's move
  let judged = null; // the epoch whose snapshot last decided whether to stand back

  const stepK = () => Math.max(1, Math.round(s.capacity / 4));

  // The key of the newest column at the live edge.
  function liveEdgeK() {
    const cm = s.columnMs;
    let k = Math.floor((Date.now() - Math.max(cm, 1000)) / cm);
    if (s.back === null && s.slots.length) k = Math.max(k, s.slots[s.slots.length - 1].k);
    if (s.liveMs !== null) k = Math.max(k, Math.floor(s.liveMs / cm));
    if (isNum(s.newestMs)) k = Math.max(k, Math.floor(s.newestMs / cm));
    return k;
  }

  // The view whose first column holds the oldest stored minute.
  function homeK() {
    const minute = Math.floor(s.oldestMs / MINUTE_MS) * MINUTE_MS;
    return Math.floor(minute / s.columnMs) + s.capacity;
  }

  // A column no read has given: nothing is known there.
  function unread(k) {
    return { k, col: { t: k * s.columnMs, trades: [], bids: [], asks: [], bid: null, ask: null, delta: null }, repeat: true };
  }

  // The columns in view from what is held. Unless `always`, a view of which nothing is held
  // keeps the picture until its read comes.
  function build(always) {
    const slots = [];
    let any = false;
    for (let k = s.back - s.capacity + 1; k <= s.back; k++) {
      const slot = held.get(k);
      any ||= slot !== undefined;
      slots.push(slot || unread(k));
    }
    if (!any && !always) return;
    s.slots = slots;
    s.newColumns = 0;
    // Looking back the picture is drawn once a move, at the scale of what is in view.
    s.scale = 0;
    H.scale.retarget();
    H.scale.recentre();
    s.heatWhole = true;
    s.overlayWhole = true;
    s.overlayDirty = true;
    s.timesDirty = true;
    H.frame.schedule();
  }

  function windowOf(k) {
    const most = Math.floor(MAX_READ_MS / s.columnMs);
    const margin = Math.max(0, Math.min(stepK(), Math.floor((most - s.capacity) / 2)));
    return { viewK: k, fromK: k - s.capacity + 1 - margin, toK: k + margin, columnMs: s.columnMs };
  }

  function stale(asked) {
    if (!s.open || asked.columnMs !== s.columnMs) return true;
    return s.back !== null ? asked.viewK !== s.back : !homeWanted;
  }

  function want() {
    if (reading === null) read();
  }

  async function read() {
    const asked = windowOf(s.back ?? liveEdgeK());
    const spanMs = (asked.toK - asked.fromK + 1) * asked.columnMs;
    const call = invoke('read_history', {
      end_ms: asked.toK * asked.columnMs,
      span_seconds: Math.min(MAX_READ_MS / 1000, Math.max(1, Math.ceil(spanMs / 1000))),
      column_ms: asked.columnMs,
    });
    reading = call;
    let reply;
    try {
      reply = await call;
    } catch (err) {
      if (reading !== call) return;
      reading = null;
      homeWanted = false;
      console.error('read_history failed:', err);
      if (s.open) showText(s.el.readout, 'Error: ' + errorText(err));
      return;
    }
    if (reading !== call) return;
    reading = null;
    if (stale(asked)) {
      if (s.open && (s.back !== null || homeWanted)) read();
      return;
    }
    accept(reply, asked);
  }

  function learnReach(reply) {
    answered = true;
    s.oldestMs = isNum(reply.oldest_ms) ? reply.oldest_ms : null;
    s.newestMs = isNum(reply.newest_ms) ? reply.newest_ms : null;
  }

  function accept(reply, asked) {
    if (!reply || typeof reply !== 'object') return;
    const cm = s.columnMs;
    if (reply.column_ms !== cm) {
      console.error('read_history answered columns of', reply.column_ms, 'ms for', cm);
      return;
    }
    learnReach(reply);
    // As in the live stream, a column left out is the one before it again, up to the newest
    // recorded; before the oldest and after the newest nothing is known.
    const lastK = s.newestMs !== null ? Math.min(asked.toK, Math.floor(s.newestMs / cm)) : asked.toK;
    held = new Map();
    let prev = null;
    for (const col of Array.isArray(reply.columns) ? reply.columns : []) {
      if (!col || !isNum(col.t)) continue;
      const k = Math.round(col.t / cm);
      if (prev && k <= prev.k) continue;
      if (prev) for (let j = prev.k + 1; j < k; j++) held.set(j, { k: j, col: prev.col, repeat: true });
      prev = { k, col: H.columns.admit(col), repeat: false };
      held.set(k, prev);
    }
    if (prev) for (let j = prev.k + 1; j <= lastK; j++) held.set(j, { k: j, col: prev.col, repeat: true });
    if (homeWanted) {
      homeWanted = false;
      home();
      return;
    }
    build(true);
  }

  function showMark() {
    const el = s.el;
    if (!el) return;
    if (s.back === null) {
      showText(el.live, 'LIVE');
      setClass(el.live, 'history-live lit');
      showText(el.at, '\u00a0');
      el.at.title = '';
    } else {
      const end = s.back * s.columnMs;
      showText(el.live, 'back to live');
      setClass(el.live, 'history-live');
      showText(el.at, H.time.timeText(end));
      el.at.title = H.time.columnText(end, s.columnMs);
    }
  }

  // The view to stand with its newest column at key k: at the live edge or after it, live.
  function standAt(k) {
    if (!s.open || s.columnMs <= 0 || s.capacity <= 0) return;
    if (answered && s.oldestMs !== null) k = Math.max(k, homeK());
    if (k >= liveEdgeK()) {
      live();
      return;
    }
    if (k === s.back) return;
    if (s.back === null) {
      // what the live view shows is the first thing held; the live stream is not drawn now
      held = new Map(s.slots.map((slot) => [slot.k, slot]));
      H.columns.stopRepeating();
      s.opening = null;
      s.askedAt = null;
    }
    s.back = k;
    showMark();
    build(false);
    want();
  }

  // A move of the user's: the view stays where it is taken, whatever comes.
  function moveTo(k) {
    fallback = false;
    standAt(k);
  }

  // Back or forward by quarters of the span.
  function step(n) {
    if (s.back === null && n > 0) return;
    moveTo((s.back ?? liveEdgeK()) + n * stepK());
  }

  function home() {
    if (!s.open || s.columnMs <= 0) return;
    fallback = false;
    if (!answered) {
      homeWanted = true;
      want();
      return;
    }
    if (s.oldestMs !== null) moveTo(homeK());
  }

  function live() {
    if (s.back === null) return;
    fallback = false;
    s.back = null;
    held = new Map();
    homeWanted = false;
    showMark();
    H.view.reload();
  }

  // From the live stream while the view is open: a history of another epoch ends looking
  // back, whose reads were of the history before.
  // Standing back only for want of newer history, a live column brings the view to it.
  function onLiveColumn(col) {
    if (s.liveMs === null || col.t > s.liveMs) s.liveMs = col.t;
    if (s.back !== null && (col.epoch !== s.epoch || (fallback && col.live === true))) live();
  }

  // The snapshot of the live edge says how far the history reaches. When its newest column
  // falls before the span in view (the gateway down, a weekend), the live edge would show
  // nothing: the view stands back with that column at its end, as a move of its own that the
  // first live column undoes. Once per history: End, or the way back to live, stays live.
  function onSnapshot(snapshot) {
    if (!snapshot || !('newest_ms' in snapshot)) return;
    learnReach(snapshot);
    if (snapshot.epoch === judged) return;
    judged = snapshot.epoch;
    if (s.back !== null || s.newestMs === null || s.columnMs <= 0 || s.capacity <= 0) return;
    const newestK = Math.floor(s.newestMs / s.columnMs);
    if (newestK > liveEdgeK() - s.capacity) return;
    standAt(newestK);
    fallback = s.back !== null;
  }

  // A new width of the view, or of its columns (a new span), looking back.
  function refit() {
    if (s.back === null) return;
    build(true);
    want();
  }

  function respan(columnMs) {
    const end = s.back * s.columnMs;
    s.columnMs = columnMs;
    s.back = Math.floor(end / columnMs);
    held = new Map();
    showMark();
    build(true);
    want();
  }

  function reset() {
    s.back = null;
    s.liveMs = null;
    s.oldestMs = null;
    s.newestMs = null;
    held = new Map();
    reading = null;
    answered = false;
    homeWanted = false;
    fallback = false;
    judged = null;
  }

  return { step, home, live, moveTo, liveEdgeK, onLiveColumn, onSnapshot, refit, respan, reset };
})();
