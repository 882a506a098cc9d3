// The history view opened and closed: its listeners, the snapshot of the live edge asked for,
// the columns that follow, and its keys.
Quire.history.view = (() => {
  'use strict';

  const H = Quire.history;
  const s = H.state;
  const { isNum, errorText } = Quire.format;
  const { showText } = Quire.dom;
  const { invoke, listen, send } = Quire.bridge;

  let unlisten = [];
  let early = []; // columns that came before the snapshot's reply

  function columnMsFor(seconds) {
    return Math.max(100, Math.ceil((seconds * 1000) / Math.max(1, s.capacity) / 100) * 100);
  }

  async function request() {
    const asked = { span_seconds: s.span, column_ms: columnMsFor(s.span) };
    if (Quire.marks) s.askedAt = performance.now();
    const call = invoke('open_history', asked);
    s.opening = call;
    early = [];
    let snapshot;
    try {
      snapshot = await call;
    } catch (err) {
      if (s.opening === call) s.opening = null;
      if (s.open) showText(s.el.readout, 'Error: ' + errorText(err));
      return;
    }
    if (s.opening !== call || !s.open) return;
    s.opening = null;
    const waiting = early;
    early = [];
    H.columns.load(snapshot);
    // the columns newer than the snapshot's last one, of its history
    const last = s.slots.length ? s.slots[s.slots.length - 1].col.t : -Infinity;
    for (const col of waiting) if (col.epoch === s.epoch && col.t > last && s.columnMs > 0) H.columns.add(col);
    H.frame.drawNow();
    H.back.onSnapshot(snapshot);
  }

  function onColumn(col) {
    if (!s.open || !col || !isNum(col.t)) return;
    // looking back the chart stands still: the column is only noted
    if (s.back !== null) {
      H.back.onLiveColumn(col);
      return;
    }
    if (s.opening) {
      early.push(col);
      return;
    }
    if (s.columnMs <= 0) return;
    H.back.onLiveColumn(col);
    if (col.epoch !== s.epoch) {
      request();
      return;
    }
    H.columns.add(col);
  }

  // The history is the book's: its gaps follow the depth stream, whatever the trades do.
  function onLink(p) {
    if (!p) return;
    if ('depth_state' in p) s.live = p.depth_state === 'live';
    else if ('state' in p) s.live = p.state === 'live';
    else s.live = !!p.connected;
  }

  function watch(name, handler) {
    try {
      const r = listen(name, handler);
      if (r && typeof r.then === 'function') {
        r.then((stop) => {
          if (typeof stop !== 'function') return;
          if (s.open) unlisten.push(stop);
          else stop();
        }, (err) => console.error('listen failed:', name, err));
      }
    } catch (err) {
      console.error('listen failed:', name, err);
    }
  }

  async function show() {
    if (s.open) return;
    s.open = true;
    s.live = Quire.status.connected();
    watch('history-column', onColumn);
    watch('connection-status', onLink);
    watch('feed-status', onLink);
    const widened = await H.widen.widen();
    if (!s.open) {
      H.widen.narrow();
      return;
    }
    try {
      H.layout.build(widened);
    } catch (err) {
      // A view that cannot be built must not leave the window wide and empty.
      console.error('history view failed to open:', err);
      hide();
      return;
    }
    await request();
  }

  function hide() {
    if (!s.open) return;
    s.open = false;
    s.opening = null;
    early = [];
    send('close_history', {});
    for (const stop of unlisten) stop();
    unlisten = [];
    H.frame.cancel();
    H.columns.stopRepeating();
    H.scroll.stop();
    H.back.reset();
    H.layout.remove();
    s.slots = [];
    s.epoch = null;
    s.columnMs = 0;
    H.widen.narrow();
  }

  function setSpan(seconds) {
    if (!s.open || seconds === s.span) return;
    s.span = seconds;
    H.readout.showControls();
    if (s.back !== null) H.back.respan(columnMsFor(seconds));
    else request();
  }

  // Keys of the view, outside the symbol field: true when the key was the view's.
  function key(e) {
    if (e.ctrlKey || e.altKey || e.metaKey) return false;
    if (e.key === 'h') {
      if (s.open) hide();
      else show();
      return true;
    }
    if (!s.open) return false;
    const i = H.SPANS.indexOf(s.span);
    if (e.key === '[') setSpan(H.SPANS[Math.max(0, i - 1)]);
    else if (e.key === ']') setSpan(H.SPANS[Math.min(H.SPANS.length - 1, i + 1)]);
    else if (e.key === ',') H.scale.stepGroup(-1);
    else if (e.key === '.') H.scale.stepGroup(1);
    else return H.scroll.key(e);
    return true;
  }

  // The command line may ask for the view at start: the back end says so in an event, which
  // waits for the page, so the page asks for nothing of the view until it opens.
  function onViewOptions(options) {
    if (options && options.history === true) show();
  }

  return { key, setSpan, onViewOptions, reload: request };
})();
