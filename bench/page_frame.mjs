// Cost of one "depth-update" frame in the page: 50 levels per side, 4 exchanges per level
// (200 ladder rows, 1400 cells), in headless Chromium.
//
//   node bench/page_frame.mjs [frames]
//
// Prints the median and p95 over many frames of
//   handler         the page's event handler alone (ladder, top of book, footer, statistics)
//   parse+handler   JSON.parse of the payload text, as the bridge delivers it, plus the handler
//   +layout         the above plus a forced style and layout pass of the new rows
// and the share of the 100 ms budget of a 10 frames/s stream. Those are wall-clock times and
// grow with whatever else the machine runs; so it also reads, through the DevTools protocol,
// the renderer main thread's CPU time over a run of frames (script, style, layout), which
// another process's load hardly moves.
import { startServer, launchBrowser, bigFrame } from '../tests/page/browser.mjs';

const FRAMES = Number(process.argv[2]) || 600;
const WARMUP = 60;
const VARIANTS = 16;

function fakeBridge() {
  const listeners = {};
  window.__QUIRE__ = {
    core: { invoke: (cmd) => Promise.resolve(cmd === 'get_state' ? { symbol: 'AAPL', connected: true, depth: 50, ibkr_rows: 50, company_info: null, stats_visible: true, always_on_top: false } : null) },
    event: { listen: (name, h) => { (listeners[name] = listeners[name] || []).push(h); } },
  };
  window.__benchEmit = (name, payload) => { for (const h of listeners[name] || []) h(payload); };
}

const server = await startServer();
const browser = await launchBrowser();
try {
  const page = await browser.newPage({ viewport: { width: 1100, height: 600 } });
  await page.route('**/*', (r) => (new URL(r.request().url()).hostname === '127.0.0.1' ? r.continue() : r.abort()));
  await page.addInitScript(fakeBridge);
  await page.goto(server.url);

  const texts = Array.from({ length: VARIANTS }, (_, i) => JSON.stringify(bigFrame(50, 4, i)));
  const result = await page.evaluate(
    ([texts, frames, warmup]) => {
      const objects = texts.map((t) => JSON.parse(t));
      const handler = [];
      const parsed = [];
      const laidOut = [];
      for (let i = 0; i < warmup + frames; i++) {
        const k = i % texts.length;
        // handler alone, on an already parsed payload
        let t0 = performance.now();
        window.__benchEmit('depth-update', objects[k]);
        let t1 = performance.now();
        document.body.offsetHeight; // settle layout outside the next measurement
        // parse + handler + forced layout, on the next variant
        const n = (k + 1) % texts.length;
        const t2 = performance.now();
        window.__benchEmit('depth-update', JSON.parse(texts[n]));
        const t3 = performance.now();
        document.getElementById('book-body').lastElementChild.getBoundingClientRect();
        const t4 = performance.now();
        if (i >= warmup) {
          handler.push(t1 - t0);
          parsed.push(t3 - t2);
          laidOut.push(t4 - t2);
        }
      }
      const stats = (a) => {
        const s = [...a].sort((x, y) => x - y);
        const q = (p) => s[Math.min(s.length - 1, Math.floor(p * s.length))];
        return { median: q(0.5), p95: q(0.95), max: s[s.length - 1] };
      };
      return {
        rows: document.querySelectorAll('#book-body tr').length,
        bytes: texts[0].length,
        handler: stats(handler),
        parseHandler: stats(parsed),
        withLayout: stats(laidOut),
      };
    },
    [texts, FRAMES, WARMUP],
  );

  // CPU time of the renderer's main thread per frame: handler plus style and layout
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable', { timeDomain: 'threadTicks' });
  const metrics = async () => Object.fromEntries((await cdp.send('Performance.getMetrics')).metrics.map((m) => [m.name, m.value]));
  const cpuRun = async (layout) => {
    const before = await metrics();
    await page.evaluate(
      ([texts, frames, layout]) => {
        for (let i = 0; i < frames; i++) {
          window.__benchEmit('depth-update', JSON.parse(texts[i % texts.length]));
          if (layout) document.getElementById('book-body').lastElementChild.getBoundingClientRect();
        }
      },
      [texts, FRAMES, layout],
    );
    const after = await metrics();
    const per = (k) => ((after[k] - before[k]) * 1000) / FRAMES;
    return { thread: per('ThreadTime'), script: per('ScriptDuration'), style: per('RecalcStyleDuration'), layout: per('LayoutDuration') };
  };
  const cpuHandler = await cpuRun(false);
  const cpuLayout = await cpuRun(true);

  const f = (x) => x.toFixed(2).padStart(7);
  const budget = 100;
  console.log(`frame: 50 levels x 4 exchanges per side, ${result.rows} rows, payload ${result.bytes} bytes; ${FRAMES} frames after ${WARMUP} warm-up`);
  console.log('                   median ms   p95 ms   max ms   median share of 100 ms');
  for (const [name, s] of [['handler', result.handler], ['parse+handler', result.parseHandler], ['+layout', result.withLayout]]) {
    console.log(`${name.padEnd(18)}${f(s.median)}   ${f(s.p95)}  ${f(s.max)}   ${((s.median / budget) * 100).toFixed(1)} %`);
  }
  console.log('renderer main-thread CPU per frame (mean over the run), ms:');
  console.log('                   thread   script    style   layout   share of 100 ms');
  for (const [name, c] of [['parse+handler', cpuHandler], ['+layout', cpuLayout]]) {
    console.log(`${name.padEnd(16)}${f(c.thread)}  ${f(c.script)}  ${f(c.style)}  ${f(c.layout)}   ${((c.thread / budget) * 100).toFixed(1)} %`);
  }
} finally {
  await browser.close();
  await server.close();
}
