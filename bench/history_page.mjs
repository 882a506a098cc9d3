// How long the page takes to show a history it is handed: the key `h` (and `]` three times for
// the 60-minute span) to the view drawn, with a snapshot of a busy market (10 bid and 10 ask
// prices a column, a few merged prints and a big one now and then), in headless Chromium.
// Also the cost of one hover readout.
//
//   node bench/history_page.mjs [runs] [prints a second]
//
// Runs default to 20. Without a rate a column has four prints a second of its length, at most
// 24; the busy feed's 50 a second give an hour's span about 850 a column.
//
// The back end's part (building the snapshot from its record and sending it) is not in here:
// the bridge answers at once.
import { startServer, launchBrowser } from '../tests/page/browser.mjs';

const RUNS = Number(process.argv[2]) || 20;
const PRINTS_PER_SECOND = Number(process.argv[3]) || 0;

function fakeBridge(printsPerSecond) {
  const listeners = {};
  window.__benchSnapshot = null;
  window.__QUIRE__ = {
    core: {
      invoke: (cmd, args) => {
        if (cmd === 'get_state') return Promise.resolve({ symbol: 'AAPL', connected: true, depth: 10, ibkr_rows: 10, company_info: null, stats_visible: true, always_on_top: false });
        if (cmd === 'widen_window') return Promise.resolve(true);
        if (cmd === 'open_history') return Promise.resolve(window.__benchSnapshot(args));
        return Promise.resolve(null);
      },
    },
    event: { listen: (name, h) => { (listeners[name] = listeners[name] || []).push(h); return Promise.resolve(() => {}); } },
  };
  window.__benchEmit = (name, payload) => { for (const h of listeners[name] || []) h(payload); };
  // A market drifting around 190 at the busy feed's pace, every column of the span present.
  window.__benchColumn = (t, i, columnMs) => {
    const mid = 19000 + Math.round(40 * Math.sin(i / 40) + 10 * Math.sin(i / 7));
    const bids = [];
    const asks = [];
    for (let l = 0; l < 10; l++) {
      bids.push([(mid - 1 - l) / 100, 100 * (1 + ((i * 7 + l * 13) % 40))]);
      asks.push([(mid + 1 + l) / 100, 100 * (1 + ((i * 11 + l * 5) % 40))]);
    }
    const trades = [];
    const prints = printsPerSecond > 0 ? Math.round((columnMs / 1000) * printsPerSecond) : Math.min(24, Math.ceil(columnMs / 1000) * 4);
    for (let p = 0; p < prints; p++) {
      const off = 1 + (p % 3); // the touch and two prices through it
      trades.push([t - columnMs + p, (mid + (p % 2 ? off : -off)) / 100, 100 * (1 + (p % 5)), p % 2 ? 1 : -1]);
    }
    if (i % 9 === 0) trades.push([t - 10, (mid + 1) / 100, 5000, 1]);
    return { epoch: 1, t, live: true, bid: (mid - 1) / 100, ask: (mid + 1) / 100, bids, asks, trades, delta: i * 300, big_print: 2000 };
  };
  window.__benchSnapshot = (args) => {
    const columnMs = args.column_ms;
    const count = Math.floor((args.span_seconds * 1000) / columnMs);
    const last = Math.floor(Date.now() / columnMs);
    const columns = [];
    for (let i = 0; i < count; i++) columns.push(window.__benchColumn((last - count + 1 + i) * columnMs, i, columnMs));
    return { symbol: 'AAPL', epoch: 1, column_ms: columnMs, big_print: 2000, big_print_auto: true, columns };
  };
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const p95 = (xs) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * 0.95))];

const server = await startServer();
const browser = await launchBrowser();
try {
  const page = await browser.newPage({ viewport: { width: 1580, height: 600 } });
  await page.route('**/*', (r) => (new URL(r.request().url()).hostname === '127.0.0.1' ? r.continue() : r.abort()));
  await page.addInitScript(fakeBridge, PRINTS_PER_SECOND);
  const open5 = [];
  const open60 = [];
  const hover = [];
  for (let run = 0; run < RUNS; run++) {
    await page.goto(server.url);
    await page.evaluate(() => new Promise((r) => setTimeout(r, 50)));
    const r = await page.evaluate(async () => {
      const key = (k) => document.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true }));
      const heatOf = () => document.querySelector('#history-view .history-heat');
      // drawn: the frame after the one in which the page draws (it draws in an animation frame)
      const shown = (since) =>
        new Promise((resolve) => {
          const check = () => {
            const heat = heatOf();
            const drawnScale = heat && document.querySelector('#history-view .history-scale').textContent;
            if (heat && drawnScale !== '--') requestAnimationFrame(() => resolve(performance.now() - since));
            else requestAnimationFrame(check);
          };
          check();
        });
      const out = {};
      document.activeElement.blur();
      let t0 = performance.now();
      key('h');
      out.open5 = await shown(t0);
      // the 60-minute span: a new snapshot replaces the 5-minute one
      document.querySelector('#history-view .history-scale').textContent = '--';
      t0 = performance.now();
      key(']');
      key(']');
      key(']');
      out.open60 = await shown(t0);
      const layers = document.querySelector('#history-view .history-layers');
      const box = layers.getBoundingClientRect();
      const h0 = performance.now();
      for (let i = 0; i < 200; i++) layers.dispatchEvent(new MouseEvent('mousemove', { clientX: box.left + 10 + i, clientY: box.top + 100 + (i % 50), bubbles: true }));
      out.hover = (performance.now() - h0) / 200;
      return out;
    });
    open5.push(r.open5);
    open60.push(r.open60);
    hover.push(r.hover);
  }
  const ms = (v) => v.toFixed(1) + ' ms';
  const rate = PRINTS_PER_SECOND > 0 ? `${PRINTS_PER_SECOND} prints a second` : 'up to 24 prints a column';
  console.log(`runs: ${RUNS} (wall clock, headless Chromium, window 1580 x 600, ${rate})`);
  console.log(`open at 5 min (key to drawn):       median ${ms(median(open5))}, p95 ${ms(p95(open5))}`);
  console.log(`switch to 60 min (keys to drawn):   median ${ms(median(open60))}, p95 ${ms(p95(open60))}`);
  console.log(`hover readout:                      median ${ms(median(hover))} each`);
} finally {
  await browser.close();
  await server.close();
}
