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
  // sizes from 601 to 999.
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
    if (!connected) symbolInput.focus();
  }

  init();
})();
