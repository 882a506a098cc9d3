// The history view's test fixture: known columns and histories, the view opened with them,
// and its canvases and readout read back.
import assert from 'node:assert/strict';
import { openPage } from './harness.mjs';

export const COL_PX = 2;
export const UNKNOWN = [14, 14, 14];
export const ZERO = [10, 18, 72]; // the first colour of the map
export const TOP = [225, 30, 30]; // the last: the scale and above
export const GAPS = [
  [58, 58, 58],
  [84, 84, 84],
];
// Long columns: the page repeats none of its own while a test runs.
export const COLUMN_MS = 60000;

/** A column ending at slot k (k * COLUMN_MS), live, with one bid and one ask band. */
export function column(k, o = {}) {
  return {
    epoch: 1,
    t: k * COLUMN_MS,
    live: true,
    bid: 100.0,
    ask: 100.01,
    bids: [
      [100.0, 400],
      [99.98, 100],
    ],
    asks: [
      [100.01, 200],
      [100.03, 200],
    ],
    trades: [],
    delta: 0,
    big_print: 1000,
    ...o,
  };
}

/** Ten columns ending at the current slot; `edit(i, col)` may change column i (0 oldest). */
export function history(now, edit = () => {}, o = {}) {
  const last = Math.floor(now / COLUMN_MS);
  const columns = Array.from({ length: 10 }, (_, i) => {
    const col = column(last - 9 + i);
    return edit(i, col) || col;
  });
  return { symbol: 'AAPL', epoch: 1, column_ms: COLUMN_MS, big_print: 1000, big_print_auto: true, big_print_factor: 10, columns, ...o };
}

export const pageNow = (h) => h.page.evaluate(() => Date.now());

// The page draws within a tenth of a second of a change, in an animation frame: a timer set
// after its own and two frames after that come once it has drawn.
export const drawn = (h) =>
  h.page.evaluate(() => new Promise((r) => setTimeout(() => requestAnimationFrame(() => requestAnimationFrame(r)), 150)));

export async function openWith(env, snapshot, config = {}) {
  const h = await openPage(env, { ...config, answers: { open_history: snapshot, ...(config.answers || {}) } });
  await h.page.evaluate(() => document.activeElement.blur());
  await h.page.keyboard.press('h');
  await h.page.waitForSelector('#history-view canvas.history-heat');
  await h.page.waitForFunction(() => (window.__bridgeTest.calls.some((c) => c.command === 'open_history')));
  await drawn(h);
  return h;
}

/**
 * Opens with a history whose columns are made at the page's own clock; `lastK` is the slot of
 * its newest column.
 */
export async function openHistory(env, edit, o, config) {
  const probe = await openPage(env);
  const now = await pageNow(probe);
  const h = await openWith(env, history(now, edit, o), config);
  h.lastK = Math.floor(now / COLUMN_MS);
  return h;
}

/** [r, g, b, a] of a canvas of the view at (x, y); x counted from the right edge when negative. */
export function pixel(h, canvas, x, y) {
  return h.page.evaluate(
    ([sel, px, py]) => {
      const c = document.querySelector('#history-view ' + sel);
      const at = px < 0 ? c.width + px : px;
      return [...c.getContext('2d').getImageData(at, py, 1, 1).data];
    },
    [canvas, x, y],
  );
}

/**
 * The readout along one column of the heat (x from the right edge, negative): for each y,
 * { y, time, price, rest, bought, sold, between, traded } as the pointer there reads it (rest: a
 * number, 'unknown' or 'gap'; time: the column's, in UTC; traded: the three volumes' sum).
 */
export function readColumn(h, x) {
  return h.page.evaluate((px) => {
    const layers = document.querySelector('#history-view .history-layers');
    const heat = layers.querySelector('.history-heat');
    const box = heat.getBoundingClientRect();
    const readout = document.querySelector('#history-view .history-readout');
    const out = [];
    for (let y = 0; y < heat.height; y++) {
      layers.dispatchEvent(new MouseEvent('mousemove', { clientX: box.left + heat.width + px + 0.5, clientY: box.top + y + 0.5, bubbles: true }));
      const text = readout.textContent;
      const m = /^(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d(?:\.\d)?) {2}(\d+\.\d\d)(?: \(\d+\u00a2\))? {2}(?:rest (\d+)|(rest unknown)|(not live)) {2}bought (\d+) {2}sold (\d+)(?: {2}between (\d+))?$/.exec(text);
      if (!m) return { bad: text, y };
      const [bought, sold, between] = [m[6], m[7], m[8] ?? '0'].map(Number);
      out.push({
        y, time: Date.parse(m[1].replace(' ', 'T') + 'Z'), price: m[2], rest: m[3] !== undefined ? Number(m[3]) : m[4] ? 'unknown' : 'gap',
        bought, sold, between, traded: bought + sold + between,
      });
    }
    return out;
  }, x);
}

/** The y range [first, last] of the rows the readout gives for `price` in a column. */
export async function rowsOf(h, x, price) {
  const col = await readColumn(h, x);
  assert.ok(!col.bad, 'readout: ' + JSON.stringify(col));
  const ys = col.filter((r) => r.price === price).map((r) => r.y);
  assert.ok(ys.length > 0, 'no row of ' + price);
  return { first: ys[0], last: ys[ys.length - 1], col };
}

/** x (negative, from the right edge) of the middle of column i of ten (0 oldest). */
export const colX = (i) => -(10 - i) * COL_PX + 1;

export const near = (got, want, tol = 3) => got.slice(0, 3).every((v, i) => Math.abs(v - want[i]) <= tol);

/** A column of `ms` wide columns ending at k * ms, as column() makes them. */
export const columnAt = (k, ms, o = {}) => ({ ...column(0), t: k * ms, ...o });

/** The size resting at 100.01 in the stored column k: which column is drawn shows in it. */
export const markOf = (k) => 1000 + (((k % 1000) + 1000) % 1000);

/**
 * The back end's reads of a stored history: the columns of `read_history`'s window, left out
 * wholly before `oldestMs` and after `newestMs`; `make(k, ms)` makes column k.
 */
export function store({ oldestMs = null, newestMs = null, make } = {}) {
  const made = make || ((k, ms) => columnAt(k, ms, { asks: [[100.01, markOf(k)], [100.03, 200]] }));
  return (args) => {
    const ms = args.column_ms;
    const last = Math.floor(args.end_ms / ms);
    const count = Math.ceil((args.span_seconds * 1000) / ms);
    const columns = [];
    for (let k = last - count + 1; k <= last; k++) {
      if (oldestMs !== null && k * ms <= oldestMs) continue;
      if (newestMs !== null && k * ms > newestMs) continue;
      columns.push(made(k, ms));
    }
    return { symbol: 'AAPL', epoch: 1, column_ms: ms, big_print: 1000, big_print_auto: true, big_print_factor: 10, columns, oldest_ms: oldestMs, newest_ms: newestMs };
  };
}

/** The reads asked so far, and how many wait for their reply. */
export async function reads(h) {
  const asked = (await h.calls('read_history')).map((c) => c.args);
  const waiting = await h.page.evaluate(() => window.__bridgeTest.pendingCommands().filter((c) => c === 'read_history').length);
  return { asked, waiting };
}

/** Answers the read waiting (the newest asked) from `stored`, and waits for the drawing. */
export async function answerRead(h, stored) {
  const { asked } = await reads(h);
  const args = asked[asked.length - 1];
  await h.settle('read_history', true, stored(args));
  await drawn(h);
  return args;
}

/** Columns the heat holds: its width in columns. */
export const capacityOf = (h) => h.page.evaluate(() => document.querySelector('#history-view .history-heat').width / 2);

/** The readout with the pointer at (x, y) of the heat; x counted from the right edge when negative. */
export function readAt(h, x, y) {
  return h.page.evaluate(([px, py]) => {
    const layers = document.querySelector('#history-view .history-layers');
    const heat = layers.querySelector('.history-heat');
    const box = heat.getBoundingClientRect();
    const at = px < 0 ? heat.width + px : px;
    layers.dispatchEvent(new MouseEvent('mousemove', { clientX: box.left + at + 0.5, clientY: box.top + py + 0.5, bubbles: true }));
    return document.querySelector('#history-view .history-readout').textContent;
  }, [x, y]);
}

/** The time (Unix ms) of the column under heat x, and the text read there at the row of `price`. */
export async function columnRead(h, x, price) {
  const col = await readColumn(h, x);
  assert.ok(!col.bad, 'readout: ' + JSON.stringify(col));
  const row = col.find((r) => r.price === price);
  assert.ok(row, 'no row of ' + price);
  return row;
}

/** The live mark: its text and class, and the time shown beside it. */
export const liveMark = (h) =>
  h.page.evaluate(() => {
    const live = document.querySelector('#history-view .history-live');
    const at = document.querySelector('#history-view .history-at');
    return { text: live.textContent, cls: live.className, at: at.textContent, title: at.title };
  });

/** The UTC "YYYY-MM-DD HH:MM:SS" of a Unix time in ms. */
export const utc = (t) => new Date(t).toISOString().slice(0, 19).replace('T', ' ');
