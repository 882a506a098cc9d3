// Quire depth view: turns user input into back-end commands and redraws the
// ladder, top of book, statistics, tape, status area and footer from events.
(function () {
  'use strict';

  // The bridge is placed in the page by the window shell before this script runs.
  const bridge = window.__QUIRE__;
  const invoke = (command, args) => bridge.core.invoke(command, args);
  const listen = (name, handler) => bridge.event.listen(name, handler);

  const TAPE_LIMIT = 200;
  const DEPTH_MIN = 1;

  const $ = (id) => document.getElementById(id);
  const symbolInput = $('symbol-input');
  const connectBtn = $('connect-btn');
  const statusDot = $('status-dot');
  const statusText = $('status-text');
  const depthSlider = $('depth-slider');
  const depthValue = $('depth-value');
  const statsCheckbox = $('stats-checkbox');
  const aotCheckbox = $('aot-checkbox');
  const companyInfo = $('company-info');
  const statsBar = $('stats-bar');
  const statPressure = $('stat-pressure');
  const statZscore = $('stat-zscore');
  const statDelta = $('stat-delta');
  const statTicks = $('stat-ticks');
  const bookBody = $('book-body');
  const tobBid = $('tob-bid');
  const tobAsk = $('tob-ask');
  const tobSpread = $('tob-spread');
  const spreadDisplay = $('spread-display');
  const updateCount = $('update-count');
  const tasBody = $('tas-body');
  const mainContent = $('main-content');
  const bookSide = $('book-side');
  const footer = $('footer');
  const tasPanel = $('tas-panel');

  let connected = false;
  // Between connections, waiting to connect again by itself: Disconnect stops that.
  let reconnecting = false;
  let lastTradePrice = null;

  // ---- helpers ----

  const isNum = (v) => typeof v === 'number' && Number.isFinite(v);
  const fixed = (v, digits) => (isNum(v) ? v.toFixed(digits) : '--');
  const signed = (v, digits) => (v >= 0 ? '+' : '') + v.toFixed(digits);
  const plain = (v) => (v === null || v === undefined ? '' : String(v));

  function errorText(err) {
    if (err && typeof err === 'object' && 'message' in err) return String(err.message);
    return String(err);
  }

  // Commands whose outcome the view does not care about.
  function send(command, args) {
    try {
      const reply = invoke(command, args);
      if (reply && typeof reply.then === 'function') reply.then(undefined, () => {});
    } catch (_) {
      // a failed fire-and-forget command is not shown
    }
  }

  function sliderValue() {
    return parseInt(depthSlider.value, 10);
  }

  function sliderMax() {
    const max = parseInt(depthSlider.max, 10);
    return Number.isNaN(max) ? 50 : max;
  }

  // The statistics change with every frame. Held at the height it has and contained, the bar
  // lays out and repaints only itself; otherwise each change lays out the whole main area
  // again and repaints all of it, ladder and tape included. The height is measured again
  // whenever it is shown and whenever a figure's height changes (a narrow window or a wide
  // figure wraps the ticks onto a second line), so the bar is always as tall as it needs.
  function holdStatsBar() {
    statsBar.style.removeProperty('height');
    statsBar.style.removeProperty('contain');
    const height = statsBar.getBoundingClientRect().height;
    if (!(height > 0)) return; // hidden: held once shown
    statsBar.style.height = height + 'px';
    statsBar.style.contain = 'strict';
  }

  function showStatsBar(visible) {
    statsBar.style.display = visible ? 'flex' : 'none';
    if (visible) holdStatsBar();
  }

  // Told after a layout, before the frame is painted; only a changed height matters (the
  // widths change with most frames).
  const figureHeights = new Map();
  const figureWatch = new ResizeObserver((entries) => {
    let changed = false;
    for (const entry of entries) {
      const height = entry.contentRect.height;
      if (figureHeights.get(entry.target) !== height) {
        figureHeights.set(entry.target, height);
        changed = true;
      }
    }
    if (changed && statsBar.style.display !== 'none') holdStatsBar();
  });

  // Writes only what differs: an unchanged text or class costs the engine nothing, while a
  // rewrite with the same value still repaints it (and many small repaints make it repaint
  // the whole area around them).
  function showText(el, text) {
    if (el.textContent !== text) el.textContent = text;
  }

  function setStatValue(el, text, cls) {
    showText(el, text);
    const className = cls ? 'stat-value ' + cls : 'stat-value';
    if (el.className !== className) el.className = className;
  }

  function resetStats() {
    setStatValue(statPressure, '--', '');
    setStatValue(statZscore, '--', '');
    setStatValue(statDelta, '--', '');
    setStatValue(statTicks, '--', '');
  }

  function showStatus(isConnected, symbol) {
    statusDot.className = isConnected ? 'connected' : 'disconnected';
    statusText.textContent = isConnected ? symbol || 'Connected' : 'Disconnected';
    connectBtn.textContent = isConnected ? 'Disconnect' : 'Connect';
    connectBtn.className = isConnected ? 'connected' : '';
  }

  // Dims what is on screen while it does not follow the market, each part by the stream that
  // feeds it: ladder, top of book, statistics and footer by depth, the tape by trades. While
  // live the page is as it always was.
  function showStale(depthStale, tradesStale) {
    bookSide.classList.toggle('stale', depthStale);
    footer.classList.toggle('stale', depthStale);
    tasPanel.classList.toggle('stale', tradesStale);
  }

  function showCompany(info) {
    let text = plain(info.long_name);
    const industry = plain(info.industry);
    const category = plain(info.category);
    if (industry !== '' || category !== '') text += ' | ' + industry + ' / ' + category;
    companyInfo.textContent = text;
  }

  // ---- latency marks ----

  // A debug switch for latency measurements, off unless the shell sets it: the page writes to
  // its console when it drew each marked size and its first book, and when its handler ran
  // (wall-clock milliseconds). The gateway simulator marks sizes no market of its own shows
  // (its --mark-rows and --mark-trades): uneven depth sizes from 1001 to 9999 and uneven print
  // sizes from 601 to 999. The history view logs how long the history it asked for took to draw.
  const marks = window.__QUIRE_LATENCY_MARKS__ === true ? latencyMarks() : null;

  function latencyMarks() {
    const uneven = (s, low, high) => isNum(s) && s > low && s < high && s % 100 !== 0;
    // The wall clock, which the simulator's log also reads.
    const now = () => (performance.timeOrigin + performance.now()).toFixed(3);
    // A page renders right after its animation frame callbacks, in the same task: a message
    // posted from one is handled once the frame is drawn. Each animation frame hands over the
    // lines of the handlers that ran before it.
    const drawn = [];
    let waiting = [];
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      const at = now();
      for (const [line, handled] of drawn.shift()) {
        console.log('latency-mark ' + line + ' ' + at + ' ' + handled);
      }
    };
    function afterDraw(line) {
      if (waiting.length === 0) {
        requestAnimationFrame(() => {
          drawn.push(waiting);
          waiting = [];
          channel.port2.postMessage(null);
        });
      }
      waiting.push([line, now()]);
    }
    // When the page's load began and when its script runs, for the time from launch to book.
    console.log('latency-mark page-start ' + performance.timeOrigin.toFixed(3) + ' ' + now());
    let shown = new Set();
    let booked = false;
    return {
      depth(p) {
        const seen = new Set();
        for (const side of [p.bids || [], p.asks || []]) {
          for (const level of side) {
            for (const pair of level.exchanges || []) {
              const size = pair[1];
              if (!uneven(size, 1000, 10000)) continue;
              seen.add(size);
              if (!shown.has(size)) afterDraw('row ' + size);
            }
          }
        }
        shown = seen;
        if (!booked && (p.bids || []).length + (p.asks || []).length > 0) {
          booked = true;
          afterDraw('first-book 0');
        }
      },
      trade(t) {
        if (uneven(t.size, 600, 1000)) afterDraw('trade ' + t.size);
      },
    };
  }

  // ---- ladder ----

  // Every cell of the ladder and the tape holds one text node for its whole life: a changed
  // text is written into it, which costs the engine less than a new node per cell.
  function setText(cell, text) {
    const node = cell.firstChild;
    if (node.data !== text) node.data = text;
  }

  function setClass(el, cls) {
    if (el.className !== cls) el.className = cls;
  }

  function templateRow(classes) {
    const tr = document.createElement('tr');
    for (const cls of classes) {
      const td = document.createElement('td');
      if (cls) td.className = cls;
      td.appendChild(document.createTextNode(''));
      tr.appendChild(td);
    }
    return tr;
  }

  // One ladder row with its seven cells; every row is a deep copy of it.
  const ladderTemplate = templateRow(['bid-size', '', 'bid-price', '', 'ask-price', '', 'ask-size']);
  ladderTemplate.cells[3].firstChild.data = '\u2502';

  // The rows of the ladder body, in order, each with its cells: a frame patches them in place
  // (only what changed is written, rows come and go only at the end), so the engine lays out
  // and repaints what changed instead of a whole new ladder. All of it happens in one call,
  // so the ladder is never seen half drawn.
  const ladder = [];

  function drawLadder(bids, asks) {
    bids = bids || [];
    asks = asks || [];
    const levels = Math.max(bids.length, asks.length);
    let added = null;
    let r = 0;
    for (let i = 0; i < levels; i++) {
      const bid = bids[i];
      const ask = asks[i];
      const bidPairs = (bid && bid.exchanges) || [];
      const askPairs = (ask && ask.exchanges) || [];
      const rows = Math.max(bidPairs.length, askPairs.length, 1);
      const rowClass = i % 2 === 0 ? 'level-even' : 'level-odd';
      for (let s = 0; s < rows; s++, r++) {
        if (r === ladder.length) {
          const tr = ladderTemplate.cloneNode(true);
          ladder.push({ tr: tr, cells: tr.cells });
          (added ??= document.createDocumentFragment()).appendChild(tr);
        }
        const row = ladder[r];
        const cells = row.cells;
        setClass(row.tr, rowClass);
        const bp = bidPairs[s];
        const ap = askPairs[s];
        setText(cells[0], bp ? plain(bp[1]) : '');
        setText(cells[1], bp ? bp[0] || 'L1' : '');
        setText(cells[2], s === 0 && bid ? fixed(bid.price, 4) : '');
        setText(cells[4], s === 0 && ask ? fixed(ask.price, 4) : '');
        setText(cells[5], ap ? ap[0] || 'L1' : '');
        setText(cells[6], ap ? plain(ap[1]) : '');
      }
    }
    if (added) bookBody.appendChild(added);
    while (ladder.length > r) ladder.pop().tr.remove();
  }

  function drawStats(p) {
    const pressure = p.pressure;
    if (isNum(pressure)) {
      setStatValue(statPressure, pressure.toFixed(2),
        pressure > 1.05 ? 'stat-bull' : pressure < 0.95 ? 'stat-bear' : '');
    } else {
      setStatValue(statPressure, '--', '');
    }

    const z = p.pressure_z;
    if (isNum(z)) {
      setStatValue(statZscore, signed(z, 2), z > 1 ? 'stat-bull' : z < -1 ? 'stat-bear' : '');
    } else {
      setStatValue(statZscore, '--', '');
    }

    const delta = p.cumulative_delta;
    if (isNum(delta)) {
      setStatValue(statDelta, signed(delta, 1),
        delta > 0.5 ? 'stat-bull' : delta < -0.5 ? 'stat-bear' : '');
    } else {
      setStatValue(statDelta, '--', '');
    }

    const up = Number(p.upticks) || 0;
    const down = Number(p.downticks) || 0;
    setStatValue(statTicks, '\u2191' + up + ' \u2193' + down,
      up - down > 2 ? 'stat-bull' : down - up > 2 ? 'stat-bear' : '');
  }

  function onDepthUpdate(p) {
    drawLadder(p.bids, p.asks);
    if (marks) marks.depth(p);
    if (pageActions !== null && ((p.bids && p.bids.length) || (p.asks && p.asks.length))) runPageActions();

    showText(tobBid, fixed(p.best_bid, 4));
    showText(tobAsk, fixed(p.best_ask, 4));
    showText(tobSpread, fixed(p.spread, 4));

    showText(updateCount, 'Updates: ' + plain(p.update_count));
    showText(spreadDisplay, isNum(p.spread) ? 'Spread: $' + p.spread.toFixed(4) : 'Spread: --');

    drawStats(p);
  }

  // ---- tape ----

  // A tape row: time, price, size, exchange.
  const tapeTemplate = templateRow(['', '', '', '']);

  function onTradeUpdate(t) {
    const price = t.price;
    let tick = 'tas-flat';
    if (lastTradePrice !== null && isNum(price)) {
      if (price > lastTradePrice) tick = 'tas-up';
      else if (price < lastTradePrice) tick = 'tas-down';
    }
    if (isNum(price)) lastTradePrice = price;

    // A full tape hands its oldest row over to the newest trade instead of dropping it.
    const tr = tasBody.rows.length >= TAPE_LIMIT ? tasBody.lastElementChild : tapeTemplate.cloneNode(true);
    const cells = tr.cells;
    setText(cells[0], plain(t.time));
    setText(cells[1], fixed(price, 4));
    setText(cells[2], plain(t.size));
    setText(cells[3], plain(t.exchange));
    setClass(cells[1], tick);
    setClass(cells[2], tick);
    tasBody.insertBefore(tr, tasBody.firstChild);
    while (tasBody.rows.length > TAPE_LIMIT) tasBody.lastElementChild.remove();
    if (marks) marks.trade(t);
  }

  // ---- status events ----

  function onConnectionStatus(p) {
    connected = !!p.connected;
    reconnecting = false;
    showStatus(connected, p.symbol);
    showStale(!connected, !connected);
    connectBtn.disabled = false;
  }

  function onFeedStatus(p) {
    if (!p) return;
    if (p.state === 'live') {
      reconnecting = false;
      showStale(false, false);
      if (connected) showStatus(true, p.symbol);
      return;
    }
    // Each stream's own state where the back end gives it, else the connection's.
    const stale = (streamState) => (streamState || p.state) !== 'live';
    showStale(stale(p.depth_state), stale(p.trades_state));
    statusText.textContent = plain(p.text);
    reconnecting = p.state === 'reconnecting';
    if (connected) statusDot.className = 'stale';
    if (reconnecting) {
      connectBtn.textContent = 'Disconnect';
      connectBtn.className = 'connected';
    }
  }

  function onCompanyInfo(p) {
    if (p) showCompany(p);
  }

  // ---- actions ----

  async function connectAction() {
    const symbol = symbolInput.value.trim().toUpperCase();
    if (symbol === '') return;
    symbolInput.value = symbol;

    statusText.textContent = 'Connecting\u2026';
    connectBtn.disabled = true;
    lastTradePrice = null;
    tasBody.replaceChildren();
    resetStats();

    try {
      await invoke('connect', { symbol: symbol, depth: sliderValue() });
    } catch (err) {
      statusText.textContent = 'Error: ' + errorText(err);
      connectBtn.disabled = false;
    }
  }

  async function disconnectAction() {
    connectBtn.disabled = true;
    try {
      await invoke('disconnect', {});
    } catch (err) {
      statusText.textContent = 'Error: ' + errorText(err);
    }
    connectBtn.disabled = false;
  }

  function stepDepth(delta) {
    const current = sliderValue();
    const next = Math.min(sliderMax(), Math.max(DEPTH_MIN, current + delta));
    if (next === current) return;
    depthSlider.value = String(next);
    depthValue.textContent = String(next);
    send('set_depth', { depth: next });
  }

  symbolInput.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && !e.isComposing) connectAction();
  });

  connectBtn.addEventListener('click', () => {
    if (connected || reconnecting) disconnectAction();
    else connectAction();
  });

  depthSlider.addEventListener('input', () => {
    const depth = sliderValue();
    depthValue.textContent = String(depth);
    send('set_depth', { depth: depth });
  });

  statsCheckbox.addEventListener('change', () => {
    const visible = statsCheckbox.checked;
    showStatsBar(visible);
    send('set_stats_visible', { visible: visible });
  });

  // A desktop that cannot keep the window above says so: the box goes back and the status says
  // what to do instead.
  async function applyAlwaysOnTop() {
    try {
      await invoke('set_always_on_top', { enabled: aotCheckbox.checked });
    } catch (err) {
      aotCheckbox.checked = false;
      statusText.textContent = 'Error: ' + errorText(err);
    }
  }
  aotCheckbox.addEventListener('change', applyAlwaysOnTop);

  document.addEventListener('keydown', (e) => {
    if (document.activeElement === symbolInput) return;
    if (e.ctrlKey && e.key === 'w') {
      e.preventDefault();
      send('close_window', {});
      return;
    }
    if (historyPane.key(e)) return;
    if (e.key === '+' || e.key === '=') stepDepth(1);
    else if (e.key === '-') stepDepth(-1);
  });

  // A debug switch for window tests on displays that take no synthetic input, off unless the
  // shell sets it: once the first book is drawn, do what a user would and say what came of it.
  let pageActions = Array.isArray(window.__QUIRE_PAGE_ACTIONS__) ? window.__QUIRE_PAGE_ACTIONS__ : null;
  async function runPageActions() {
    const actions = pageActions;
    pageActions = null;
    for (const step of actions) {
      if (step.action === 'always-on-top') {
        aotCheckbox.checked = true;
        await applyAlwaysOnTop();
        console.log('page-action always-on-top ' +
          JSON.stringify({ checked: aotCheckbox.checked, status: statusText.textContent }));
      } else if (step.action === 'close') {
        setTimeout(() => send('close_window', {}), step.after * 1000);
      }
    }
  }

  // ---- history view ----

  // Resting size by price over time, with the trades and the trade delta, opened and closed by
  // the user. Nothing of it exists while it is closed: its elements are made on opening and
  // removed on closing, and the commands and listeners it needs come and go with them.
  //
  // The heat is one canvas that scrolls by one column when a column comes (the old picture is
  // copied one column to the left, the new column is written at the right); only a change of
  // scale, grouping or centre draws it whole. Lines and trades sit on a second canvas that
  // scrolls with it: a column draws only the strip its marks can reach, so its cost does not
  // grow with the span's trades. The pointer's readout is text beside the canvases, so
  // hovering never repaints them.
  function historyView() {
    const VIEW_WIDTH = 480; // the view's share of the window when the window can widen
    const AXIS_WIDTH = 56; // price labels at the right of the heat, beside the ladder
    const COL_PX = 2;
    const MIN_ROW_PX = 6;
    const MAX_ROW_PX = 40;
    const MAX_RADIUS = 16; // a print's circle, at most
    // How far a column's marks reach beside it: the largest circle with its ring and the
    // lines' black edge, with room to spare.
    const MARK_REACH = MAX_RADIUS + 8;
    // The grouping follows the first columns with prices: a book just subscribed to fills in
    // over its first frames.
    const FIT_COLUMNS = 10;
    const DELTA_HEIGHT = 44;
    const SPANS = [60, 300, 900, 3600];
    const GROUPS = [1, 2, 5, 10, 25, 50, 100]; // cents
    const FRAME_MS = 100; // at most ten drawings a second
    const EASE_MS = 300; // the scale eases towards its target over about a second
    const SCALE_STEP = 0.04; // a drawn scale this close to the eased one is kept
    const UNKNOWN = [14, 14, 14];
    const GAP = [58, 58, 58];
    const GAP_STRIPE = [84, 84, 84];
    const STOPS = [
      [0, [10, 18, 72]],
      [0.33, [0, 190, 230]],
      [0.66, [250, 225, 40]],
      [1, [225, 30, 30]],
    ];

    // 256 colours of the map, from zero size to the scale and above.
    const palette = Array.from({ length: 256 }, (_, i) => {
      const t = i / 255;
      let s = 1;
      while (s < STOPS.length - 1 && STOPS[s][0] < t) s++;
      const [t0, c0] = STOPS[s - 1];
      const [t1, c1] = STOPS[s];
      const f = (t - t0) / (t1 - t0);
      return c0.map((v, j) => Math.round(v + (c1[j] - v) * f));
    });
    // A colour as the one word its opaque pixel is in an image's bytes, whatever the byte order.
    const wordOf = (c) => new Uint32Array(Uint8ClampedArray.of(c[0], c[1], c[2], 255).buffer)[0];
    const paletteWords = Uint32Array.from(palette, wordOf);
    const UNKNOWN_WORD = wordOf(UNKNOWN);
    const GAP_WORD = wordOf(GAP);
    const GAP_STRIPE_WORD = wordOf(GAP_STRIPE);

    let open = false;
    let el = null; // the view's elements while open
    let span = 300;
    let group = 1;
    let widened = false;
    let columnMs = 0;
    let epoch = null;
    let bigPrint = null;
    let bigPrintAuto = true;
    let bigPrintFactor = null; // the threshold's multiple of the median print, from the back end
    let live = true; // the page's own belief, for the columns it repeats while none come
    let unlisten = [];
    let opening = null; // the open_history call in flight
    let early = []; // columns that came before its reply
    let askedAt = null; // with the latency marks on: when the history in view was asked for
    let slots = []; // oldest first: { k, col, repeat }
    let capacity = 0;
    let rowPx = MIN_ROW_PX;
    let fitted = 0; // columns with prices the grouping was chosen from, up to FIT_COLUMNS
    let centre = 0; // the row at the middle of the heat
    let scale = 0; // the eased scale, in shares
    let target = 0;
    let drawnScale = 0;
    let lastEase = 0;
    let heatWhole = true; // the next drawing draws the heat whole, else only the new columns
    let newColumns = 0;
    let overlayWhole = true; // the next drawing draws the lines and trades whole, else the new strip
    let overlayDirty = false;
    let frameTimer = null;
    let drawingNow = false; // frame() runs outside an animation frame
    let lastFrame = 0;
    let repeatTimer = null;

    const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
    const cents = (price) => Math.round(price * 100);
    const rowOf = (price, up) => (up ? Math.ceil(cents(price) / group) : Math.floor(cents(price) / group));
    const priceOfRow = (row) => (row * group) / 100;

    function make(tag, cls, text) {
      const node = document.createElement(tag);
      if (cls) node.className = cls;
      if (text !== undefined) node.textContent = text;
      return node;
    }

    // ---- columns ----

    // A column's cells at the current grouping: resting size per row (bids round down, asks
    // up), and the band of rows the gateway sent, outside which nothing is known.
    function prepare(col) {
      const cells = new Map();
      let lo = Infinity;
      let hi = -Infinity;
      const add = (levels, up) => {
        for (const [price, size] of levels || []) {
          if (!isNum(price) || !isNum(size)) continue;
          const row = rowOf(price, up);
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
      col.marks = marksOf(col.trades);
      col.group = group;
      return col;
    }

    // A column's prints as circles: one for each row and side, its area the volume traded
    // there, ringed when one print in it is big. An hour's span holds hundreds of prints a
    // column, which drawn one by one cost more than the rest of the view.
    function marksOf(trades) {
      const marks = new Map();
      for (const [, price, size, side] of trades) {
        if (!isNum(price) || !isNum(size)) continue;
        const aggressor = side > 0 ? 1 : side < 0 ? -1 : 0;
        const row = rowOf(price, aggressor > 0);
        const key = row * 3 + aggressor + 1;
        const mark = marks.get(key);
        if (mark) {
          mark.size += size;
          mark.largest = Math.max(mark.largest, size);
        } else {
          marks.set(key, { row, side: aggressor, size, largest: size });
        }
      }
      return [...marks.values()];
    }

    function cellsOf(col) {
      if (col.group !== group) prepare(col);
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
      return { k, col: gap ? { live: false, t: k * columnMs, trades: [], bids: [], asks: [], bid: null, ask: null, delta: col ? col.delta : null } : col, repeat: true };
    }

    function keyOf(col) {
      return Math.round(col.t / columnMs);
    }

    function push(slot) {
      slots.push(slot);
      newColumns++;
      if (slots.length > capacity) slots.splice(0, slots.length - capacity);
    }

    function addColumn(col) {
      const k = keyOf(col);
      const last = slots.length ? slots[slots.length - 1] : null;
      if (last && k <= last.k) {
        // late for a column already repeated: put it in its place and draw everything again
        const i = slots.findIndex((s) => s.k === k);
        if (i < 0) return;
        slots[i] = { k, col: prepare(col), repeat: false };
        heatWhole = true;
        overlayWhole = true;
      } else {
        if (last) {
          const from = Math.max(last.k + 1, k - capacity);
          for (let j = from; j < k; j++) push(repeatOf(last.col, j, false));
        }
        push({ k, col: prepare(col), repeat: false });
      }
      if (isNum(col.big_print) && col.big_print !== bigPrint) {
        bigPrint = col.big_print;
        overlayWhole = true; // the rings follow the threshold
      }
      if (fitted < FIT_COLUMNS) fitGroup();
      recentre();
      retarget();
      overlayDirty = true;
      schedule();
    }

    // While no column comes the market is as it was, or not live: the view goes on moving.
    function repeatTick() {
      repeatTimer = null;
      if (!open || columnMs <= 0) return;
      const last = slots[slots.length - 1];
      if (last) {
        const grace = Math.max(columnMs, 1000);
        const due = Math.floor((Date.now() - grace) / columnMs) - last.k;
        for (let j = 1; j <= Math.min(due, capacity); j++) push(repeatOf(last.col, last.k + j, !live));
        if (due > 0) {
          overlayDirty = true;
          schedule();
        }
      }
      repeatTimer = setTimeout(repeatTick, columnMs);
    }

    // ---- scale and geometry ----

    function retarget() {
      const sizes = [];
      let prev = null;
      for (const s of slots) {
        if (s.col === prev || s.col.live === false) continue;
        prev = s.col;
        for (const size of cellsOf(s.col).cells.values()) if (size > 0) sizes.push(size);
      }
      if (sizes.length === 0) return;
      sizes.sort((a, b) => a - b);
      target = sizes[Math.min(sizes.length - 1, Math.floor(sizes.length * 0.95))];
      if (scale <= 0) {
        scale = target;
        heatWhole = true;
      }
    }

    function ease(now) {
      if (target <= 0) return false;
      // At most one frame's step: after a quiet spell (no frame for seconds) a new target is
      // still eased towards, not jumped to.
      const dt = clamp(now - lastEase, 0, FRAME_MS);
      lastEase = now;
      scale += (target - scale) * (1 - Math.exp(-dt / EASE_MS));
      if (Math.abs(scale - target) / target < 0.01) scale = target;
      return scale !== target;
    }

    function plotRows() {
      return Math.ceil(el.heat.height / rowPx);
    }

    function rowY(row) {
      return Math.round(el.heat.height / 2 - (row - centre + 0.5) * rowPx);
    }

    function yRow(y) {
      return Math.floor((el.heat.height / 2 - y) / rowPx + centre + 0.5);
    }

    function newest() {
      for (let i = slots.length - 1; i >= 0; i--) if (!slots[i].repeat && slots[i].col.live !== false) return slots[i].col;
      return null;
    }

    // Keeps the best prices inside the heat; one about to leave it draws it again around them.
    function recentre() {
      const col = newest();
      if (!col || !isNum(col.bid ?? col.ask)) return;
      const mid = isNum(col.bid) && isNum(col.ask) ? (col.bid + col.ask) / 2 : col.bid ?? col.ask;
      const row = Math.round(cents(mid) / group);
      const reach = plotRows() / 2;
      if (Math.abs(row - centre) > reach * 0.9) {
        centre = row;
        heatWhole = true;
        overlayWhole = true;
        el.axisDirty = true;
      }
    }

    // The grouping whose rows let the band of known prices fill the height.
    function fitGroup() {
      if (!newest()) return;
      const saved = group;
      let g = GROUPS[GROUPS.length - 1];
      for (const candidate of GROUPS) {
        group = candidate;
        const b = band();
        if (b && b.hi - b.lo + 1 <= el.heat.height / MIN_ROW_PX) {
          g = candidate;
          break;
        }
      }
      group = g;
      const found = band();
      group = saved;
      if (!found) return;
      fitted++;
      setGroup(g, true);
    }

    // The rows of known prices over the live columns in view, at the current grouping.
    function band() {
      let lo = Infinity;
      let hi = -Infinity;
      let prev = null;
      for (const s of slots) {
        if (s.col === prev || s.col.live === false) continue;
        prev = s.col;
        // rows grow with prices: the extreme prices give the extreme rows
        const e = extentOf(s.col);
        lo = Math.min(lo, rowOf(e.bidLo, false), rowOf(e.askLo, true));
        hi = Math.max(hi, rowOf(e.bidHi, false), rowOf(e.askHi, true));
      }
      return hi >= lo ? { lo, hi } : null;
    }

    // A new grouping; when fitted, rows as tall as let the band fill the height, centred on it.
    function setGroup(g, fit) {
      const was = group;
      const wasRowPx = rowPx;
      const wasCentre = centre;
      group = g;
      for (const s of slots) cellsOf(s.col);
      const b = fit ? band() : null;
      if (b) {
        rowPx = clamp(Math.floor(el.heat.height / (b.hi - b.lo + 1)), MIN_ROW_PX, MAX_ROW_PX);
        centre = Math.round((b.lo + b.hi) / 2);
        // A fit that lands where the picture already is leaves it be: only the new column is
        // drawn.
        if (g === was && rowPx === wasRowPx && centre === wasCentre && drawnScale > 0) return;
      } else {
        centre = Math.round((centre * was) / g);
        const col = newest();
        if (col && isNum(col.bid ?? col.ask)) {
          const mid = isNum(col.bid) && isNum(col.ask) ? (col.bid + col.ask) / 2 : col.bid ?? col.ask;
          centre = Math.round(cents(mid) / group);
        }
      }
      scale = 0;
      retarget();
      heatWhole = true;
      overlayWhole = true;
      overlayDirty = true;
      el.axisDirty = true;
      showControls();
      schedule();
    }

    // ---- drawing ----

    function schedule() {
      if (!open || frameTimer !== null) return;
      const wait = Math.max(0, lastFrame + FRAME_MS - performance.now());
      frameTimer = setTimeout(() => requestAnimationFrame(frame), wait);
    }

    // What was asked for is drawn at once, not after the next frame's timer: its canvases are
    // ready for the next rendering.
    function drawNow() {
      if (!open) return;
      if (frameTimer !== null) clearTimeout(frameTimer);
      frameTimer = null;
      drawingNow = true;
      try {
        frame();
      } finally {
        drawingNow = false;
      }
    }

    // The span, the milliseconds from asking to drawn, and the columns drawn, logged in the
    // animation frame that shows the picture: the one running, or the next for one drawn now.
    function markDrawn() {
      const from = askedAt;
      const shown = span;
      const count = slots.length;
      askedAt = null;
      const log = () => console.log('latency-mark history-drawn ' + shown + ' ' + (performance.now() - from).toFixed(1) + ' ' + count);
      if (drawingNow) requestAnimationFrame(log);
      else log();
    }

    function frame() {
      frameTimer = null;
      if (!open) return;
      lastFrame = performance.now();
      const easing = ease(lastFrame);
      if (drawnScale > 0 && Math.abs(scale - drawnScale) / drawnScale > SCALE_STEP) heatWhole = true;
      const added = newColumns;
      newColumns = 0;
      if (heatWhole) drawHeat();
      else if (added > 0) scrollHeat(added);
      if (overlayWhole) drawOverlay();
      else if (added > 0) scrollOverlay(added);
      if (overlayDirty) {
        drawDelta();
        overlayDirty = false;
      }
      if (el.axisDirty) drawAxis();
      showLegend();
      if (askedAt !== null && opening === null && slots.length > 0) {
        markDrawn();
      }
      // Only a change the eye would see keeps easing frames coming; the rest waits for the
      // next column.
      if (easing && drawnScale > 0 && Math.abs(target - drawnScale) / drawnScale > SCALE_STEP) schedule();
    }

    // Pixels are written a whole word at a time into the image's bytes, and each row's colour
    // once for all the pixels it covers.
    function paintColumn(words, width, x0, col) {
      const h = el.heat.height;
      if (col.live === false) {
        for (let y = 0; y < h; y++) {
          const c = (y >> 2) % 2 ? GAP_STRIPE_WORD : GAP_WORD;
          for (let i = y * width + x0, end = i + COL_PX; i < end; i++) words[i] = c;
        }
        return;
      }
      cellsOf(col);
      let row = NaN;
      let c = UNKNOWN_WORD;
      for (let y = 0; y < h; y++) {
        const r = yRow(y);
        if (r !== row) {
          row = r;
          c = UNKNOWN_WORD;
          if (row >= col.lo && row <= col.hi) {
            const size = col.cells.get(row) || 0;
            c = paletteWords[clamp(Math.round((size / scale) * 255), 0, 255)];
          }
        }
        for (let i = y * width + x0, end = i + COL_PX; i < end; i++) words[i] = c;
      }
    }

    function drawHeat() {
      const ctx = el.heatCtx;
      const w = el.heat.width;
      const image = ctx.createImageData(w, el.heat.height);
      const words = new Uint32Array(image.data.buffer);
      words.fill(UNKNOWN_WORD);
      if (scale > 0) {
        for (let i = 0; i < slots.length; i++) paintColumn(words, w, w - (slots.length - i) * COL_PX, slots[i].col);
      }
      ctx.putImageData(image, 0, 0);
      drawnScale = scale;
      heatWhole = false;
    }

    function scrollHeat(count) {
      const ctx = el.heatCtx;
      const w = el.heat.width;
      const h = el.heat.height;
      const n = Math.min(count, slots.length, Math.floor(w / COL_PX));
      const shift = n * COL_PX;
      if (shift < w) ctx.drawImage(el.heat, shift, 0, w - shift, h, 0, 0, w - shift, h);
      const image = ctx.createImageData(shift, h);
      const words = new Uint32Array(image.data.buffer);
      for (let j = 0; j < n; j++) paintColumn(words, shift, j * COL_PX, slots[slots.length - n + j].col);
      ctx.putImageData(image, w - shift, 0);
    }

    function drawOverlay() {
      el.overlayCtx.clearRect(0, 0, el.overlay.width, el.overlay.height);
      drawMarks(el.overlayCtx, 0);
      overlayWhole = false;
    }

    // The picture moves left by the new columns; then the strip at the right that their marks,
    // and the marks cut off at the edge before, can reach is drawn again from every column that
    // reaches into it, in the order a whole drawing takes, so it is the same picture.
    function scrollOverlay(count) {
      const ctx = el.overlayCtx;
      const w = el.overlay.width;
      const h = el.overlay.height;
      const shift = Math.min(count, slots.length) * COL_PX;
      const strip = shift + MARK_REACH;
      if (strip >= w) {
        drawOverlay();
        return;
      }
      // A canvas drawn onto itself is not a copy in every engine; the moved picture goes
      // through a second one, onto cleared pixels, so nothing is blended twice.
      if (!el.overlayCopy) el.overlayCopy = document.createElement('canvas');
      const copy = el.overlayCopy;
      if (copy.width !== w || copy.height !== h) {
        copy.width = w;
        copy.height = h;
      }
      const copyCtx = copy.getContext('2d');
      copyCtx.clearRect(0, 0, w, h);
      copyCtx.drawImage(el.overlay, shift, 0, w - shift, h, 0, 0, w - shift, h);
      ctx.clearRect(0, 0, w, h);
      ctx.drawImage(copy, 0, 0, w - shift, h, 0, 0, w - shift, h);
      ctx.clearRect(w - strip, 0, strip, h);
      ctx.save();
      ctx.beginPath();
      ctx.rect(w - strip, 0, strip, h);
      ctx.clip();
      const x0 = w - slots.length * COL_PX;
      drawMarks(ctx, clamp(Math.floor((w - strip - MARK_REACH - x0) / COL_PX) - 1, 0, slots.length));
      ctx.restore();
    }

    // The best bid and ask from column `from` on, then its trades: lines under circles.
    function drawMarks(ctx, from) {
      const w = el.overlay.width;
      const x0 = w - slots.length * COL_PX;
      // best bid and ask
      for (const [key, colour, up] of [['bid', '#00c850', false], ['ask', '#dc3232', true]]) {
        ctx.beginPath();
        let pen = false;
        for (let i = from; i < slots.length; i++) {
          const col = slots[i].col;
          const price = col.live === false ? null : col[key];
          if (!isNum(price)) {
            pen = false;
            continue;
          }
          const y = Math.floor(rowY(rowOf(price, up)) + rowPx / 2) + 0.5;
          const x = x0 + i * COL_PX;
          if (pen) ctx.lineTo(x, y);
          else ctx.moveTo(x, y);
          ctx.lineTo(x + COL_PX, y);
          pen = true;
        }
        ctx.strokeStyle = '#000000';
        ctx.lineWidth = 3;
        ctx.stroke();
        ctx.strokeStyle = colour;
        ctx.lineWidth = 1;
        ctx.stroke();
      }
      // trades
      for (let i = from; i < slots.length; i++) {
        const slot = slots[i];
        if (slot.repeat) continue;
        for (const { row, side, size, largest } of cellsOf(slot.col).marks) {
          const x = x0 + i * COL_PX + COL_PX / 2;
          const y = rowY(row) + rowPx / 2;
          const r = clamp(0.24 * Math.sqrt(size), 1.5, MAX_RADIUS);
          ctx.beginPath();
          ctx.arc(x, y, r, 0, 2 * Math.PI);
          ctx.fillStyle = side > 0 ? 'rgba(0, 200, 80, 0.8)' : side < 0 ? 'rgba(220, 50, 50, 0.8)' : 'rgba(160, 160, 160, 0.8)';
          ctx.fill();
          if (isNum(bigPrint) && largest >= bigPrint) {
            ctx.beginPath();
            ctx.arc(x, y, r + 3, 0, 2 * Math.PI);
            ctx.strokeStyle = '#ffffff';
            ctx.lineWidth = 2;
            ctx.stroke();
          }
        }
      }
    }

    function drawDelta() {
      const ctx = el.deltaCtx;
      const w = el.delta.width;
      const h = el.delta.height;
      ctx.clearRect(0, 0, w, h);
      let lo = Infinity;
      let hi = -Infinity;
      for (const s of slots) {
        if (isNum(s.col.delta)) {
          lo = Math.min(lo, s.col.delta);
          hi = Math.max(hi, s.col.delta);
        }
      }
      if (lo > hi) return;
      lo = Math.min(lo, 0);
      hi = Math.max(hi, 0);
      const range = hi - lo || 1;
      const yOf = (v) => Math.round(h - 3 - ((v - lo) / range) * (h - 6)) + 0.5;
      ctx.strokeStyle = '#2a2a2a';
      ctx.beginPath();
      ctx.moveTo(0, yOf(0));
      ctx.lineTo(w, yOf(0));
      ctx.stroke();
      ctx.strokeStyle = '#c8902a';
      ctx.beginPath();
      const x0 = w - slots.length * COL_PX;
      let pen = false;
      for (let i = 0; i < slots.length; i++) {
        const v = slots[i].col.delta;
        if (!isNum(v)) {
          pen = false;
          continue;
        }
        const x = x0 + i * COL_PX + COL_PX / 2;
        if (pen) ctx.lineTo(x, yOf(v));
        else ctx.moveTo(x, yOf(v));
        pen = true;
      }
      ctx.stroke();
      const last = slots.length ? slots[slots.length - 1].col.delta : null;
      showText(el.deltaValue, isNum(last) ? (last >= 0 ? '+' : '') + last : '--');
    }

    function drawAxis() {
      const ctx = el.axisCtx;
      const h = el.axis.height;
      ctx.clearRect(0, 0, el.axis.width, h);
      ctx.fillStyle = '#888';
      ctx.font = '10px monospace';
      ctx.textBaseline = 'middle';
      const every = Math.max(1, Math.ceil(18 / rowPx));
      for (let row = yRow(h) - 1; row <= yRow(0) + 1; row++) {
        if (row % every !== 0) continue;
        const y = rowY(row) + rowPx / 2;
        if (y < 6 || y > h - 6) continue;
        ctx.fillText(priceOfRow(row).toFixed(2), 4, y);
      }
      el.axisDirty = false;
    }

    // ---- controls, legend and readout ----

    function showControls() {
      if (!el) return;
      for (const b of el.spanButtons) setClass(b, Number(b.dataset.span) === span ? 'history-span active' : 'history-span');
      showText(el.groupText, 'group ' + group + '\u00a2');
    }

    function showLegend() {
      // the size the colours on screen were drawn with
      showText(el.scaleText, drawnScale > 0 ? String(Math.round(drawnScale)) : '--');
      const how = !bigPrintAuto ? '(--big-print)' : isNum(bigPrintFactor) ? '(' + bigPrintFactor + ' x median)' : '(auto)';
      showText(el.bigText, isNum(bigPrint) ? 'big prints: >= ' + bigPrint + ' ' + how : 'big prints: --');
    }

    function timeText(t) {
      const d = new Date(t);
      const two = (v) => String(v).padStart(2, '0');
      return two(d.getHours()) + ':' + two(d.getMinutes()) + ':' + two(d.getSeconds());
    }

    function readout(e) {
      const box = el.heat.getBoundingClientRect();
      const x = e.clientX - box.left;
      const y = e.clientY - box.top;
      const i = slots.length - 1 - Math.floor((el.heat.width - x) / COL_PX);
      if (i < 0 || i >= slots.length || y < 0 || y >= el.heat.height) {
        showText(el.readout, '\u00a0');
        return;
      }
      const slot = slots[i];
      const col = cellsOf(slot.col);
      const row = yRow(y);
      let text = timeText(slot.k * columnMs) + '  ' + priceOfRow(row).toFixed(2);
      if (col.live === false) text += '  not live';
      else if (row < col.lo || row > col.hi) text += '  rest unknown';
      else text += '  rest ' + (col.cells.get(row) || 0);
      let traded = 0;
      if (!slot.repeat) for (const mark of col.marks) if (mark.row === row) traded += mark.size;
      text += '  traded ' + traded;
      showText(el.readout, text);
    }

    function build() {
      const view = make('div');
      view.id = 'history-view';
      view.className = widened ? 'widened' : 'shared';
      const head = make('div', 'history-head');
      const spans = make('span', 'history-spans');
      const spanButtons = SPANS.map((s) => {
        const b = make('button', 'history-span', s / 60 + 'm');
        b.dataset.span = String(s);
        b.addEventListener('click', () => setSpan(s));
        spans.appendChild(b);
        return b;
      });
      const groupText = make('span', 'history-group');
      const legend = make('span', 'history-legend');
      legend.append(make('span', 'history-swatch unknown'), make('span', 'history-note', 'unknown'),
        make('span', 'history-swatch gap'), make('span', 'history-note', 'gap'),
        make('span', 'history-note', '0'), make('span', 'history-ramp'));
      const scaleText = make('span', 'history-scale');
      legend.appendChild(scaleText);
      const bigText = make('span', 'history-big');
      head.append(spans, groupText, legend);
      const plot = make('div', 'history-plot');
      const layers = make('div', 'history-layers');
      const heat = make('canvas', 'history-heat');
      const overlay = make('canvas', 'history-overlay');
      layers.append(heat, overlay);
      const axis = make('canvas', 'history-axis');
      plot.append(layers, axis);
      const strip = make('div', 'history-strip');
      const delta = make('canvas', 'history-delta');
      const deltaSide = make('div', 'history-delta-side');
      const deltaValue = make('span', 'history-delta-value', '--');
      deltaSide.append(make('span', 'history-delta-label', 'Trade \u0394'), deltaValue);
      strip.append(delta, deltaSide);
      const foot = make('div', 'history-foot');
      const readoutText = make('span', 'history-readout', '\u00a0');
      foot.append(readoutText, bigText);
      view.append(head, plot, strip, foot);
      mainContent.insertBefore(view, mainContent.firstChild);
      el = {
        view, heat, overlay, axis, delta, deltaValue, readout: readoutText, spanButtons, groupText, scaleText, bigText,
        heatCtx: heat.getContext('2d'), overlayCtx: overlay.getContext('2d'), axisCtx: axis.getContext('2d'),
        deltaCtx: delta.getContext('2d'), axisDirty: true,
      };
      layers.addEventListener('mousemove', readout);
      layers.addEventListener('mouseleave', () => showText(el.readout, '\u00a0'));
      el.sizeWatch = new ResizeObserver(() => fit());
      el.sizeWatch.observe(layers);
      fit();
      showControls();
    }

    // Canvases as large as their boxes; a change of size draws everything again.
    function fit() {
      if (!el) return;
      const layers = el.heat.parentElement;
      const w = Math.max(COL_PX, Math.floor(layers.clientWidth / COL_PX) * COL_PX);
      const h = Math.max(1, Math.floor(layers.clientHeight));
      if (el.heat.width === w && el.heat.height === h) return;
      for (const c of [el.heat, el.overlay]) {
        c.width = w;
        c.height = h;
      }
      el.axis.width = AXIS_WIDTH;
      el.axis.height = h;
      el.delta.width = w;
      el.delta.height = DELTA_HEIGHT;
      capacity = Math.floor(w / COL_PX);
      if (slots.length > capacity) slots.splice(0, slots.length - capacity);
      heatWhole = true;
      overlayWhole = true;
      overlayDirty = true;
      el.axisDirty = true;
      schedule();
    }

    // ---- opening and closing ----

    function columnMsFor(seconds) {
      return Math.max(100, Math.ceil((seconds * 1000) / Math.max(1, capacity) / 100) * 100);
    }

    async function request() {
      const asked = { span_seconds: span, column_ms: columnMsFor(span) };
      if (marks) askedAt = performance.now();
      const call = invoke('open_history', asked);
      opening = call;
      early = [];
      let snapshot;
      try {
        snapshot = await call;
      } catch (err) {
        if (opening === call) opening = null;
        if (open) showText(el.readout, 'Error: ' + errorText(err));
        return;
      }
      if (opening !== call || !open) return;
      opening = null;
      const waiting = early;
      early = [];
      load(snapshot);
      // the columns newer than the snapshot's last one, of its history
      const last = slots.length ? slots[slots.length - 1].col.t : -Infinity;
      for (const col of waiting) if (col.epoch === epoch && col.t > last && columnMs > 0) addColumn(col);
      drawNow();
    }

    function load(snapshot) {
      if (!snapshot || !isNum(snapshot.column_ms) || snapshot.column_ms <= 0) return;
      columnMs = snapshot.column_ms;
      epoch = snapshot.epoch;
      bigPrint = isNum(snapshot.big_print) ? snapshot.big_print : null;
      bigPrintAuto = snapshot.big_print_auto !== false;
      bigPrintFactor = isNum(snapshot.big_print_factor) ? snapshot.big_print_factor : null;
      slots = [];
      scale = 0;
      target = 0;
      drawnScale = 0; // a new picture: drawn whole
      heatWhole = true;
      overlayWhole = true;
      newColumns = 0;
      fitted = 0;
      const columns = Array.isArray(snapshot.columns) ? snapshot.columns : [];
      for (const col of columns.slice(-capacity * 4)) {
        if (!col || !isNum(col.t)) continue;
        const k = keyOf(col);
        const last = slots[slots.length - 1];
        if (last && k <= last.k) continue;
        if (last) for (let j = Math.max(last.k + 1, k - capacity); j < k; j++) push(repeatOf(last.col, j, false));
        push({ k, col: admit(col), repeat: false });
      }
      fitGroup();
      if (repeatTimer === null) repeatTimer = setTimeout(repeatTick, columnMs);
    }

    function onColumn(col) {
      if (!open || !col || !isNum(col.t)) return;
      if (opening) {
        early.push(col);
        return;
      }
      if (columnMs <= 0) return;
      if (col.epoch !== epoch) {
        request();
        return;
      }
      addColumn(col);
    }

    // The history is the book's: its gaps follow the depth stream, whatever the trades do.
    function onLink(p) {
      if (!p) return;
      if ('depth_state' in p) live = p.depth_state === 'live';
      else if ('state' in p) live = p.state === 'live';
      else live = !!p.connected;
    }

    function watch(name, handler) {
      try {
        const r = listen(name, handler);
        if (r && typeof r.then === 'function') {
          r.then((stop) => {
            if (typeof stop !== 'function') return;
            if (open) unlisten.push(stop);
            else stop();
          }, (err) => console.error('listen failed:', name, err));
        }
      } catch (err) {
        console.error('listen failed:', name, err);
      }
    }

    async function show() {
      if (open) return;
      open = true;
      live = connected;
      watch('history-column', onColumn);
      watch('connection-status', onLink);
      watch('feed-status', onLink);
      widened = false;
      try {
        widened = (await invoke('widen_window', { by: VIEW_WIDTH })) === true;
      } catch (_) {
        widened = false; // the view shares the book side's width instead
      }
      if (!open) {
        if (widened) send('widen_window', { by: -VIEW_WIDTH });
        widened = false;
        return;
      }
      try {
        build();
      } catch (err) {
        // A view that cannot be built must not leave the window wide and empty.
        console.error('history view failed to open:', err);
        hide();
        return;
      }
      await request();
    }

    function hide() {
      if (!open) return;
      open = false;
      opening = null;
      early = [];
      send('close_history', {});
      for (const stop of unlisten) stop();
      unlisten = [];
      if (frameTimer !== null) clearTimeout(frameTimer);
      if (repeatTimer !== null) clearTimeout(repeatTimer);
      frameTimer = null;
      repeatTimer = null;
      if (el) {
        el.sizeWatch.disconnect();
        el.view.remove();
        el = null;
      }
      slots = [];
      epoch = null;
      columnMs = 0;
      if (widened) send('widen_window', { by: -VIEW_WIDTH });
      widened = false;
    }

    function setSpan(seconds) {
      if (!open || seconds === span) return;
      span = seconds;
      showControls();
      request();
    }

    function stepGroup(step) {
      const i = clamp(GROUPS.indexOf(group) + step, 0, GROUPS.length - 1);
      if (GROUPS[i] !== group) setGroup(GROUPS[i], false);
    }

    // Keys of the view, outside the symbol field: true when the key was the view's.
    function key(e) {
      if (e.ctrlKey || e.altKey || e.metaKey) return false;
      if (e.key === 'h') {
        if (open) hide();
        else show();
        return true;
      }
      if (!open) return false;
      const i = SPANS.indexOf(span);
      if (e.key === '[') setSpan(SPANS[Math.max(0, i - 1)]);
      else if (e.key === ']') setSpan(SPANS[Math.min(SPANS.length - 1, i + 1)]);
      else if (e.key === ',') stepGroup(-1);
      else if (e.key === '.') stepGroup(1);
      else return false;
      return true;
    }

    // The command line may ask for the view at start.
    async function start() {
      try {
        const options = await invoke('get_view_options', {});
        if (options && options.history === true) show();
      } catch (err) {
        console.error('view options failed:', err);
      }
    }

    return { key, start };
  }

  const historyPane = historyView();

  // ---- events, then start-up ----

  function subscribe(name, handler) {
    try {
      const r = listen(name, handler);
      if (r && typeof r.then === 'function') r.then(undefined, (err) => console.error('listen failed:', name, err));
    } catch (err) {
      console.error('listen failed:', name, err);
    }
  }

  holdStatsBar();
  for (const figure of [statPressure, statZscore, statDelta, statTicks]) figureWatch.observe(figure);

  subscribe('depth-update', onDepthUpdate);
  subscribe('connection-status', onConnectionStatus);
  subscribe('company-info', onCompanyInfo);
  subscribe('trade-update', onTradeUpdate);
  subscribe('feed-status', onFeedStatus);

  // A debug switch for long runs, off unless the shell sets the interval: what the page holds,
  // each figure bounded by design, so that a soak shows none of them grows.
  const statsEvery = Number(window.__QUIRE_PAGE_STATS__) || 0;
  if (statsEvery > 0) {
    setInterval(() => {
      const held = {
        elements: document.getElementsByTagName('*').length,
        ladderRows: ladder.length,
        tapeRows: tasBody.rows.length,
        figureHeights: figureHeights.size,
      };
      console.log('page-stats ' + JSON.stringify(held));
    }, statsEvery * 1000);
  }

  async function init() {
    try {
      const state = await invoke('get_state', {});
      if (state.symbol) symbolInput.value = state.symbol;
      depthSlider.value = String(state.depth);
      depthValue.textContent = String(state.depth);
      if (state.connected) {
        connected = true;
        showStatus(true, state.symbol);
      }
      if (state.company_info) showCompany(state.company_info);
      statsCheckbox.checked = !!state.stats_visible;
      showStatsBar(!!state.stats_visible);
      aotCheckbox.checked = !!state.always_on_top;
    } catch (err) {
      console.error('init failed:', err);
    }
    historyPane.start();
    if (!connected) symbolInput.focus();
  }

  init();
})();
