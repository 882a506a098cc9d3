// The history view: opened and closed by the user, drawn from a known history on canvas, read
// back as pixels and through the pointer's readout.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { suite, openPage, defaultState } from './harness.mjs';
import {
  COL_PX, UNKNOWN, ZERO, TOP, GAPS, COLUMN_MS, column, history, pageNow, drawn, openWith, openHistory, pixel, readColumn,
  rowsOf, colX, near,
} from './history_fixture.mjs';

describe('history view: the heat', () => {
  const env = suite();

  it('each cell takes the colour of its resting size at its price and column', async () => {
    // The ask at 100.01 rests 200 in the first five columns and 800 in the last five.
    const h = await openHistory(env, (i, col) => {
      if (i >= 5) col.asks[0] = [100.01, 800];
    });
    try {
      assert.equal(await h.text('#history-view .history-group'), 'group 1\u00a2');
      const mid = Math.floor(
        (await h.page.evaluate(() => document.querySelector('#history-view .history-heat').height)) / 2,
      );
      const colour = async (i, price) => {
        const { first, last } = await rowsOf(h, colX(i), price);
        return pixel(h, '.history-heat', colX(i), Math.floor((first + last) / 2));
      };
      // The largest size sets the scale (the 95th percentile of 40 cells is one of the five
      // 800s): it is the top of the map; an empty price in the band is its bottom.
      const cases = [
        { i: 7, price: '100.01', test: (c) => near(c, TOP), want: 'top colour' },
        { i: 2, price: '100.01', test: (c) => c[2] > c[0] && c[1] > 60 && !near(c, TOP) && !near(c, ZERO), want: 'a cool colour for 200' },
        { i: 9, price: '100.00', test: (c) => c[1] > 150, want: 'a warm middle colour for 400' },
        { i: 0, price: '99.99', test: (c) => near(c, ZERO), want: 'zero colour' },
        { i: 4, price: '100.02', test: (c) => near(c, ZERO), want: 'zero colour' },
        { i: 5, price: '100.04', test: (c) => near(c, UNKNOWN), want: 'unknown above the highest ask' },
        { i: 5, price: '99.97', test: (c) => near(c, UNKNOWN), want: 'unknown below the lowest bid' },
      ];
      for (const c of cases) {
        const got = await colour(c.i, c.price);
        assert.ok(c.test(got), `column ${c.i} at ${c.price}: ${got} is not ${c.want}`);
      }
      // The readout says what the colours show.
      const { col } = await rowsOf(h, colX(7), '100.01');
      const rest = (price) => [...new Set(col.filter((r) => r.price === price).map((r) => r.rest))];
      assert.deepEqual(
        ['100.04', '100.03', '100.02', '100.01', '100.00', '99.99', '99.98', '99.97'].map(rest),
        [['unknown'], [200], [0], [800], [400], [0], [100], ['unknown']],
      );
      // Rows go up with price, one row per cent, all of the same height.
      const heights = ['100.03', '100.02', '100.01', '100.00', '99.99', '99.98'].map((p) => col.filter((r) => r.price === p).map((r) => r.y));
      for (let j = 1; j < heights.length; j++) assert.equal(heights[j][0], heights[j - 1].at(-1) + 1);
      assert.equal(new Set(heights.map((ys) => ys.length)).size, 1, 'rows of one height');
      // Left of the oldest column nothing is known.
      const { first } = await rowsOf(h, colX(0), '100.01');
      assert.ok(near(await pixel(h, '.history-heat', -10 * COL_PX - 1, first + 1), UNKNOWN));
      // The boundary between columns 4 and 5 is where the data changes.
      const c4 = await pixel(h, '.history-heat', colX(4) + 0, first + 1);
      const c5 = await pixel(h, '.history-heat', colX(5) - 1, first + 1);
      assert.ok(!near(c4, TOP) && near(c5, TOP), `${c4} / ${c5}`);
      assert.equal(await h.text('#history-view .history-scale'), '800');
      assert.deepEqual(h.pageErrors, []);
      assert.deepEqual(await h.page.evaluate(() => window.__bridgeTest.cspViolations), []);
    } finally {
      await h.close();
    }
  });

  it('the colour scale ignores a lone outlier', async () => {
    // One bid of a million shares in one column; without it the 800s are the top of the map.
    const h = await openHistory(env, (i, col) => {
      if (i >= 5) col.asks[0] = [100.01, 800];
      if (i === 3) col.bids[1] = [99.98, 1000000];
    });
    try {
      const { first, last } = await rowsOf(h, colX(8), '100.01');
      const got = await pixel(h, '.history-heat', colX(8), (first + last) >> 1);
      assert.ok(near(got, TOP), `the 800 is ${got}, washed out by the outlier`);
      assert.equal(await h.text('#history-view .history-scale'), '800');
    } finally {
      await h.close();
    }
  });

  it('a column that was not live is drawn as a gap, not as a quiet market', async () => {
    const h = await openHistory(env, (i, col) => {
      if (i === 6) return { ...col, live: false };
    });
    try {
      const { first, last, col } = await rowsOf(h, colX(6), '100.01');
      assert.deepEqual([...new Set(col.map((r) => r.rest))], ['gap']);
      for (let y = first; y <= last; y++) {
        const got = await pixel(h, '.history-heat', colX(6), y);
        assert.ok(GAPS.some((g) => near(got, g, 0)), `gap at y ${y}: ${got}`);
      }
      for (const i of [5, 7]) {
        const got = await pixel(h, '.history-heat', colX(i), (first + last) >> 1);
        assert.ok(!GAPS.some((g) => near(got, g, 8)), `column ${i} is live: ${got}`);
      }
    } finally {
      await h.close();
    }
  });

  // While no column comes the page repeats the last one, as a gap while the book is not live;
  // the trades' state has nothing to do with it.
  const streams = [
    { name: 'trades are lost and depth is live', status: { state: 'lost', depth_state: 'live', trades_state: 'lost' }, gap: false },
    { name: 'depth is interrupted and trades are live', status: { state: 'interrupted', depth_state: 'interrupted', trades_state: 'live' }, gap: true },
  ];
  for (const c of streams) {
    it(`the columns it repeats are ${c.gap ? '' : 'not '}a gap when ${c.name}`, async () => {
      const ms = 200; // short columns, so that the page repeats some within the test
      const probe = await openPage(env);
      const last = Math.floor((await pageNow(probe)) / ms);
      const columns = Array.from({ length: 10 }, (_, i) => ({ ...column(0), t: (last - 9 + i) * ms }));
      const snapshot = { symbol: 'AAPL', epoch: 1, column_ms: ms, big_print: 1000, big_print_auto: true, columns };
      const h = await openWith(env, snapshot, { state: defaultState({ symbol: 'AAPL', connected: true }) });
      try {
        const { first } = await rowsOf(h, colX(9), '100.00');
        await h.emit('feed-status', { symbol: 'AAPL', text: 'AAPL: ...', code: null, depth_code: null, trades_code: null, ...c.status });
        // On a loaded machine the page may have repeated columns before the status came; only
        // the ones it makes after can show it. A column dated in a later second than the status
        // is one of those, whatever the page's grace before it repeats.
        const after = await pageNow(h);
        await h.page.waitForFunction(
          ([t, y]) => {
            const layers = document.querySelector('#history-view .history-layers');
            const heat = layers.querySelector('.history-heat');
            const box = heat.getBoundingClientRect();
            layers.dispatchEvent(new MouseEvent('mousemove', { clientX: box.right - 0.5, clientY: box.top + y + 0.5, bubbles: true }));
            const m = /^(\d{4}-\d\d-\d\d) (\d\d:\d\d:\d\d(?:\.\d)?) /.exec(document.querySelector('#history-view .history-readout').textContent);
            if (!m) return false;
            return Date.parse(m[1] + 'T' + m[2] + 'Z') >= Math.floor(t / 1000) * 1000 + 1000;
          },
          [after, first + 1],
          { timeout: 20000 },
        );
        await drawn(h);
        const { col } = await rowsOf(h, -1, '100.00');
        assert.equal(col.find((r) => r.price === '100.00').rest === 'gap', c.gap, 'the readout of the newest column');
        const newest = await pixel(h, '.history-heat', -1, first + 1);
        const isGap = GAPS.some((g) => near(newest, g));
        assert.equal(isGap, c.gap, `newest column ${newest}`);
      } finally {
        await h.close();
      }
    });
  }

  it('coarser grouping merges rows: bids round down, asks up', async () => {
    const h = await openHistory(env, (i, col) => {
      col.bids = [
        [100.0, 400],
        [99.99, 300],
        [99.98, 100],
      ];
      col.asks = [
        [100.01, 200],
        [100.02, 50],
        [100.03, 70],
      ];
    });
    try {
      const rest = async () => {
        const { col } = await rowsOf(h, colX(9), '100.00');
        const byPrice = new Map();
        for (const r of col) if (r.rest !== 'unknown') byPrice.set(r.price, r.rest);
        return [...byPrice.entries()].sort((a, b) => Number(b[0]) - Number(a[0]));
      };
      assert.deepEqual(await rest(), [
        ['100.03', 70],
        ['100.02', 50],
        ['100.01', 200],
        ['100.00', 400],
        ['99.99', 300],
        ['99.98', 100],
      ]);
      const before = await rowsOf(h, colX(9), '100.00');
      await h.page.keyboard.press('.');
      await drawn(h);
      assert.equal(await h.text('#history-view .history-group'), 'group 2\u00a2');
      // 99.99 and 99.98 fall to 99.98; 100.01 rises to 100.02 with the ask there; 100.03 to 100.04.
      assert.deepEqual(await rest(), [
        ['100.04', 70],
        ['100.02', 250],
        ['100.00', 400],
        ['99.98', 400],
      ]);
      const after = await rowsOf(h, colX(9), '99.98');
      assert.equal(after.last - after.first, before.last - before.first, 'a row keeps its height');
      // the merged row is one colour from top to bottom
      const top = await pixel(h, '.history-heat', colX(9), after.first);
      const bottom = await pixel(h, '.history-heat', colX(9), after.last);
      assert.deepEqual(top, bottom);
      await h.page.keyboard.press(',');
      await drawn(h);
      assert.equal(await h.text('#history-view .history-group'), 'group 1\u00a2');
    } finally {
      await h.close();
    }
  });

  const fits = [
    { name: 'a band of 6 cents', low: 99.98, high: 100.03, group: 1 },
    { name: 'a band of 3 dollars', low: 98.5, high: 101.5, group: 5 },
    { name: 'a band of 30 dollars', low: 85, high: 115, group: 50 },
    // the band is that of all the columns in view, not only the newest
    { name: 'a band of 3 dollars in the oldest column only', low: 98.5, high: 101.5, group: 5, only: 0 },
  ];
  for (const c of fits) {
    it(`the grouping at open lets ${c.name} fill the height`, async () => {
      const h = await openHistory(env, (i, col) => {
        if (c.only !== undefined && i !== c.only) return;
        col.bids = [
          [100.0, 400],
          [c.low, 100],
        ];
        col.asks = [
          [100.01, 200],
          [c.high, 100],
        ];
      });
      try {
        assert.equal(await h.text('#history-view .history-group'), `group ${c.group}\u00a2`);
        const col = await readColumn(h, colX(c.only ?? 9));
        const known = col.filter((r) => r.rest !== 'unknown');
        const height = col.length;
        assert.ok(known.length > height / 3, `${known.length} of ${height} pixels known`);
      } finally {
        await h.close();
      }
    });
  }

  it('a view opened before any data chooses its grouping when the first column comes', async () => {
    const probe = await openPage(env);
    const k = Math.floor((await pageNow(probe)) / COLUMN_MS);
    const h = await openWith(env, { ...history(k * COLUMN_MS), columns: [] });
    try {
      const wide = column(k + 1, { bids: [[100.0, 400], [98.5, 100]], asks: [[100.01, 200], [101.5, 100]] });
      await h.emit('history-column', wide);
      await drawn(h);
      assert.equal(await h.text('#history-view .history-group'), 'group 5\u00a2');
      const col = await readColumn(h, -1);
      assert.ok(col.filter((r) => r.rest !== 'unknown').length > col.length / 3);
    } finally {
      await h.close();
    }
  });
});

describe('history view: the scale over time', () => {
  const env = suite();

  // The page's clock is Playwright's: time moves only when the test says.
  it('a jump in the sizes in view eases the scale over about a second, even after a quiet spell', async () => {
    await env.page.clock.install();
    const h = await openHistory(env);
    try {
      const scaleShown = async () => Number(await h.text('#history-view .history-scale'));
      assert.equal(await scaleShown(), 400, 'the 95th percentile of the sizes in view');
      // A quiet spell, then ten columns ten times the size: the 95th percentile is 4000.
      const quiet = (await pageNow(h)) + 5000;
      await h.page.clock.pauseAt(quiet);
      const big = (size) => [[100.0, size * 4], [99.98, size]];
      await h.page.evaluate(([cols]) => { for (const c of cols) window.__bridgeTest.emit('history-column', c); },
        [Array.from({ length: 10 }, (_, j) => column(h.lastK + 1 + j, { bids: big(1000), asks: [[100.01, 2000], [100.03, 2000]] }))]);
      await h.page.clock.runFor(150);
      const first = await scaleShown();
      assert.ok(first > 400 && first < 2200, `one frame in, the scale is on its way: ${first}`);
      await h.page.clock.runFor(1500);
      const settled = await scaleShown();
      assert.ok(Math.abs(settled - 4000) <= 4000 * 0.05, `after a second and a half it is there: ${settled}`);
    } finally {
      await h.close();
    }
  });
});

describe('history view: trades, lines and delta', () => {
  const env = suite();

  // A print in column 7 at 99.98: the colour by side, a ring for one print of at least column
  // 7's own big-print threshold (colBig, else big, the threshold of every column). Entries are
  // [size, the largest print merged into it]; one without the largest is an older back end's.
  const SELL = [220, 50, 50];
  const prints = [
    { name: 'a big sell', side: -1, entries: [[2500, 2500]], big: 1000, colour: SELL, ring: true },
    { name: 'a buy under the threshold', side: 1, entries: [[2500, 2500]], big: 5000, colour: [0, 200, 80], ring: false },
    { name: 'a print between bid and ask', side: 0, entries: [[900, 900]], big: 1000, colour: [160, 160, 160], ring: false },
    // one circle for the volume at a price and side, ringed only for a big print in it
    { name: 'four sells of 600 at one price', side: -1, entries: [[600, 600], [600, 600], [600, 600], [600, 600]], big: 1000, colour: SELL, ring: false },
    { name: 'a big buy among small ones', side: 1, entries: [[300, 300], [1200, 1200], [500, 500]], big: 1000, colour: [0, 200, 80], ring: true },
    // small prints the back end merged into one entry: their total is no big print
    { name: 'small sells merged into one entry past the threshold', side: -1, entries: [[2400, 600]], big: 1000, colour: SELL, ring: false },
    { name: 'a big sell merged with small ones', side: -1, entries: [[2400, 1500]], big: 1000, colour: SELL, ring: true },
    { name: 'a merged entry whose largest print is the threshold', side: -1, entries: [[2400, 1000]], big: 1000, colour: SELL, ring: true },
    // without the largest print an entry may be a sum: nothing is ringed
    { name: 'an entry without its largest print', side: -1, entries: [[2500]], big: 1000, colour: SELL, ring: false },
    // the threshold in force for the column, not the newest
    { name: 'a sell big for its column, under the newest threshold', side: -1, entries: [[2500, 2500]], big: 5000, colBig: 1000, colour: SELL, ring: true },
    { name: 'a sell under its column threshold, big for the newest', side: -1, entries: [[2500, 2500]], big: 1000, colBig: 5000, colour: SELL, ring: false },
  ];
  for (const c of prints) {
    it(`${c.name} draws its circle at its time and price`, async () => {
      c.size = c.entries.reduce((sum, [size]) => sum + size, 0);
      const probe = await openPage(env);
      const now = await pageNow(probe);
      const snap = history(now, (i, col) => {
        col.big_print = i === 7 ? c.colBig ?? c.big : c.big;
        if (i === 7) col.trades = c.entries.map(([size, largest], n) => [col.t - 100 + n, 99.98, size, c.side, largest].slice(0, largest === undefined ? 4 : 5));
      }, { big_print: c.big });
      const h = await openWith(env, snap);
      try {
        const { first, last, col } = await rowsOf(h, colX(7), '99.98');
        assert.deepEqual([...new Set(col.filter((r) => r.price === '99.98').map((r) => r.traded))], [c.size]);
        const cy = (first + last + 1) / 2;
        const cx = -3 * COL_PX + 1; // column 7's middle
        const at = (dx, dy) => pixel(h, '.history-overlay', cx + dx, Math.floor(cy + dy));
        const centre = await at(0, 0);
        assert.ok(near(centre, c.colour, 2) && centre[3] > 150, `centre ${centre}`);
        // the area grows with the size: a circle of 2500 reaches 10 pixels out, one of 900 not 10
        const r = 0.24 * Math.sqrt(c.size);
        assert.ok((await at(-Math.floor(r) + 1, 0))[3] > 100, 'inside the circle');
        assert.equal((await at(-Math.round(r + 3), 0))[3] > 0, c.ring, 'the ring');
        assert.equal((await at(0, -(last - first) * 2))[3], 0, 'nothing a row above and further');
        const legend = await h.text('#history-view .history-big');
        assert.equal(legend, `big prints: >= ${c.big} (10 x median)`);
        // a column with no trade shows no traded volume
        const other = await rowsOf(h, colX(6), '99.98');
        assert.deepEqual([...new Set(other.col.map((r) => r.traded))], [0]);
      } finally {
        await h.close();
      }
    });
  }

  it('a ring stays when the threshold rises after its column', async () => {
    const probe = await openPage(env);
    const now = await pageNow(probe);
    const snap = history(now, (i, col) => {
      if (i === 9) col.trades = [[col.t - 100, 99.98, 2500, -1, 2500]];
    });
    const h = await openWith(env, snap);
    try {
      const { first, last } = await rowsOf(h, colX(9), '99.98');
      const cy = Math.floor((first + last + 1) / 2);
      const r = 0.24 * Math.sqrt(2500);
      const ringAt = (cx) => pixel(h, '.history-overlay', cx - Math.round(r + 3), cy);
      assert.ok((await ringAt(-COL_PX + 1))[3] > 0, 'ringed at its threshold of 1000');
      // the next column comes under a threshold of 5000: the print moves one column left, ringed
      const k = Math.floor(now / COLUMN_MS) + 1;
      await h.emit('history-column', column(k, { big_print: 5000 }));
      await drawn(h);
      assert.equal(await h.text('#history-view .history-big'), 'big prints: >= 5000 (10 x median)');
      assert.ok((await ringAt(-2 * COL_PX + 1))[3] > 0, 'still ringed after the threshold rose');
    } finally {
      await h.close();
    }
  });

  const origins = [
    { name: 'came from the command line', o: { big_print: 700, big_print_auto: false }, text: 'big prints: >= 700 (--big-print)' },
    { name: 'follows the prints', o: { big_print: 700, big_print_factor: 8 }, text: 'big prints: >= 700 (8 x median)' },
  ];
  for (const c of origins) {
    it(`the legend says when the threshold ${c.name}`, async () => {
      const h = await openHistory(env, () => {}, c.o, {});
      try {
        await h.emit('history-column', column(Math.floor((await pageNow(h)) / COLUMN_MS) + 1, { big_print: 700 }));
        await drawn(h);
        assert.equal(await h.text('#history-view .history-big'), c.text);
      } finally {
        await h.close();
      }
    });
  }

  it('while the pointer reads a cell, the foot shows the whole readout and keeps the legend inside it', async () => {
    const h = await openHistory(env, (i, col) => {
      col.trades = [[col.t - 1000, 100.01, 123456, 1]];
    }, { big_print: 123456789 });
    try {
      const { col } = await rowsOf(h, colX(9), '100.01');
      const y = col.find((r) => r.price === '100.01').y;
      const box = await h.page.evaluate(([px, py]) => {
        const layers = document.querySelector('#history-view .history-layers');
        const heat = layers.querySelector('.history-heat');
        const b = heat.getBoundingClientRect();
        layers.dispatchEvent(new MouseEvent('mousemove', { clientX: b.left + heat.width + px + 0.5, clientY: b.top + py + 0.5, bubbles: true }));
        const rect = (sel) => document.querySelector('#history-view ' + sel).getBoundingClientRect();
        const readout = document.querySelector('#history-view .history-readout');
        return {
          foot: rect('.history-foot').right,
          readout: rect('.history-readout').right,
          readoutCut: readout.scrollWidth > readout.clientWidth,
          big: rect('.history-big').right,
          text: readout.textContent,
        };
      }, [colX(9), y]);
      assert.match(box.text, /bought 123456 {2}sold 0$/);
      assert.ok(!box.readoutCut && box.readout <= box.foot, `readout ends at ${box.readout} of ${box.foot}`);
      assert.ok(box.big <= box.foot + 0.5, `legend ends at ${box.big}, past the foot's ${box.foot}`);
    } finally {
      await h.close();
    }
  });

  it('best bid and ask are lines; the delta strip is labelled Trade Δ', async () => {
    const h = await openHistory(env, (i, col) => {
      col.delta = i < 5 ? -100 * i : 500 * i;
    });
    try {
      const bid = await rowsOf(h, colX(5), '100.00');
      const ask = await rowsOf(h, colX(5), '100.01');
      const lineAt = async (first, last, want) => {
        for (let y = first; y <= last; y++) {
          const p = await pixel(h, '.history-overlay', colX(5), y);
          if (p[3] > 100 && near(p, want, 30)) return true;
        }
        return false;
      };
      assert.ok(await lineAt(bid.first, bid.last, [0, 200, 80]), 'bid line');
      assert.ok(await lineAt(ask.first, ask.last, [220, 50, 50]), 'ask line');
      assert.equal(await h.text('#history-view .history-delta-label'), 'Trade \u0394');
      assert.equal(await h.text('#history-view .history-delta-value'), '+4500');
      // the line climbs: the last column's point is above the first's
      const ys = await h.page.evaluate(() => {
        const c = document.querySelector('#history-view .history-delta');
        const ctx = c.getContext('2d');
        const colY = (x) => {
          for (let y = 0; y < c.height; y++) {
            const p = ctx.getImageData(x, y, 1, 1).data;
            if (p[3] > 0 && p[0] > 150 && p[2] < 100) return y;
          }
          return -1;
        };
        return [colY(c.width - 20 + 1), colY(c.width - 1)];
      });
      assert.ok(ys[0] > 0 && ys[1] >= 0 && ys[1] < ys[0], JSON.stringify(ys));
    } finally {
      await h.close();
    }
  });

  it('the lines and circles drawn a column at a time are the picture drawn whole', async () => {
    // Columns with prints of every size and side, the biggest at the newest columns where the
    // right edge cut them, and lines that step.
    const marked = (k, j) =>
      column(k, {
        bid: j % 3 === 0 ? 99.99 : 100.0,
        ask: j % 4 === 0 ? 100.02 : 100.01,
        trades: [
          [k * COLUMN_MS - 500, 99.98 + (j % 6) * 0.01, 100 + ((j * 1700) % 6000), (j % 3) - 1],
          [k * COLUMN_MS - 300, 100.01, 5000, 1],
        ],
      });
    const probe = await openPage(env);
    const last = Math.floor((await pageNow(probe)) / COLUMN_MS);
    const all = Array.from({ length: 19 }, (_, j) => marked(last - 9 + j, j));
    const snap = (columns) => ({ symbol: 'AAPL', epoch: 1, column_ms: COLUMN_MS, big_print: 1000, big_print_auto: true, columns });
    const overlay = (h) =>
      h.page.evaluate(() => {
        const c = document.querySelector('#history-view .history-overlay');
        return Array.from(c.getContext('2d').getImageData(0, 0, c.width, c.height).data);
      });
    // One page at a time: the harness has one.
    const stepwise = await openWith(env, snap(all.slice(0, 10)));
    let got;
    let w;
    try {
      for (const col of all.slice(10, 16)) {
        await stepwise.emit('history-column', col);
        await drawn(stepwise);
      }
      await stepwise.page.evaluate(([cols]) => { for (const c of cols) window.__bridgeTest.emit('history-column', c); }, [all.slice(16)]);
      await drawn(stepwise);
      got = await overlay(stepwise);
      w = await stepwise.page.evaluate(() => document.querySelector('#history-view .history-overlay').width);
    } finally {
      await stepwise.close();
    }
    const whole = await openWith(env, snap(all));
    let want;
    try {
      want = await overlay(whole);
    } finally {
      await whole.close();
    }
    assert.equal(got.length, want.length);
    // Edges of circles come out a little different where a clip cuts through them, as they do
    // in any engine: the pictures are compared in blocks of 4 x 4 pixels, where a mark missing
    // or drawn twice shows and edge noise does not.
    const B = 4;
    const h = got.length / 4 / w;
    let worst = { diff: 0 };
    for (let by = 0; by < h; by += B) {
      for (let bx = 0; bx < w; bx += B) {
        let colour = 0; // premultiplied, so that a colour weighs as much as it covers
        let cover = 0;
        for (let y = by; y < Math.min(h, by + B); y++) {
          for (let x = bx; x < Math.min(w, bx + B); x++) {
            const i = (y * w + x) * 4;
            for (let q = 0; q < 3; q++) colour += (got[i + q] * got[i + 3] - want[i + q] * want[i + 3]) / 255 / 3;
            cover += got[i + 3] - want[i + 3];
          }
        }
        const diff = Math.max(Math.abs(colour), Math.abs(cover));
        if (diff > worst.diff) worst = { diff: Math.round(diff), x: bx - w, y: by };
      }
    }
    assert.ok(worst.diff < 400, `the 4 x 4 pixels at x ${worst.x} y ${worst.y} differ by ${worst.diff} of 4080`);
    assert.ok(want.some((v, i) => i % 4 === 3 && v > 0), 'something is drawn');
  });

  it('columns that come before the snapshot are kept when newer than its last', async () => {
    const probe = await openPage(env);
    const now = await pageNow(probe);
    const k = Math.floor(now / COLUMN_MS);
    const h = await openPage(env, { hold: ['open_history'] });
    try {
      await h.page.evaluate(() => document.activeElement.blur());
      await h.page.keyboard.press('h');
      await h.page.waitForFunction(() => window.__bridgeTest.pendingCommands().includes('open_history'));
      const hot = { asks: [[100.01, 800], [100.03, 200]] };
      await h.emit('history-column', column(k - 1, hot)); // already in the snapshot
      await h.emit('history-column', column(k + 1, hot));
      await h.settle('open_history', true, history(now));
      await drawn(h);
      const { first } = await rowsOf(h, -1, '100.01');
      assert.ok(near(await pixel(h, '.history-heat', -1, first + 1), TOP), 'the newer column is drawn');
      // eleven columns now: the snapshot's k - 1 is third from the right, as the snapshot had it
      assert.ok(!near(await pixel(h, '.history-heat', -3 * COL_PX + 1, first + 1), TOP), 'the older one is not');
      assert.ok(!near(await pixel(h, '.history-heat', -11 * COL_PX + 1, first + 1), UNKNOWN), 'eleven columns');
    } finally {
      await h.close();
    }
  });

  it('new columns paint only themselves, those that come together at once, and nothing is drawn while nothing comes', async () => {
    const h = await openHistory(env);
    try {
      // Every painting of pixels into the heat from now on, by its width.
      await h.page.evaluate(() => {
        window.__heatPaints = [];
        const put = CanvasRenderingContext2D.prototype.putImageData;
        CanvasRenderingContext2D.prototype.putImageData = function (image, ...rest) {
          if (this.canvas.classList.contains('history-heat')) window.__heatPaints.push(image.width);
          return put.call(this, image, ...rest);
        };
      });
      const paints = () => h.page.evaluate(() => window.__heatPaints.slice());
      // Idle: the columns are a minute long and none comes.
      for (let i = 0; i < 3; i++) await drawn(h);
      assert.deepEqual(await paints(), []);

      // The same market one column on: the scale and grouping stay, only the new column is written.
      const k = h.lastK + 1;
      await h.emit('history-column', column(k));
      await drawn(h);
      assert.deepEqual(await paints(), [COL_PX]);
      for (let i = 0; i < 3; i++) await drawn(h);
      assert.deepEqual(await paints(), [COL_PX], 'nothing more after it');

      // Columns that come together are drawn together, once.
      await h.page.evaluate(([cols]) => { for (const c of cols) window.__bridgeTest.emit('history-column', c); },
        [[1, 2, 3, 4].map((j) => column(k + j))]);
      await drawn(h);
      assert.deepEqual(await paints(), [COL_PX, 4 * COL_PX]);
    } finally {
      await h.close();
    }
  });

  it('a new column scrolls the picture one column left', async () => {
    const h = await openHistory(env, (i, col) => {
      if (i === 9) col.asks[0] = [100.01, 800];
    });
    try {
      const { first } = await rowsOf(h, colX(9), '100.01');
      const before = await pixel(h, '.history-heat', -1, first + 1);
      assert.ok(near(before, TOP));
      const k = h.lastK + 1;
      await h.emit('history-column', column(k, { asks: [[100.01, 200], [100.03, 200]] }));
      await drawn(h);
      assert.ok(near(await pixel(h, '.history-heat', -1 - COL_PX, first + 1), TOP), 'the 800 moved left');
      assert.ok(!near(await pixel(h, '.history-heat', -1, first + 1), TOP), 'the new column is 200');
      // a column of another history asks for it again
      await h.emit('history-column', column(k + 1, { epoch: 2 }));
      await h.flush();
      assert.equal((await h.calls('open_history')).length, 2);
    } finally {
      await h.close();
    }
  });
});

describe('history view: opening and closing', () => {
  const env = suite();

  // Everything the page holds, and where the book side and tape are.
  const inventory = (h) =>
    h.page.evaluate(() => ({
      elements: [...document.querySelectorAll('*')].map((el) => [el.tagName, el.id, el.className].join('|')),
      tape: document.getElementById('tas-panel').getBoundingClientRect().width,
      book: document.getElementById('book-side').getBoundingClientRect().width,
    }));

  // What widen_window answers: the pixels the window took once the desktop answered.
  const widths = [
    { name: 'the window widens', widen: 480, widened: true, givesBack: true },
    { name: 'the desktop caps the widening', widen: 200, widened: false, givesBack: true },
    { name: 'the window cannot widen', widen: 0, widened: false, givesBack: true },
    { name: 'widening fails', widen: 'reject', widened: false, givesBack: false },
  ];
  for (const c of widths) {
    it(`h opens and closes it when ${c.name}`, async () => {
      const probe = await openPage(env);
      const snap = history(await pageNow(probe));
      const config = c.widen === 'reject'
        ? { answers: { open_history: snap }, reject: { widen_window: 'tiled' } }
        : { answers: { open_history: snap, widen_window: c.widen } };
      const h = await openPage(env, config);
      try {
        const before = await inventory(h);
        assert.equal(await h.page.locator('canvas').count(), 0);
        await h.page.evaluate(() => document.activeElement.blur());
        await h.page.keyboard.press('h');
        await h.page.waitForSelector('#history-view .history-heat');
        await h.flush();
        const opened = await inventory(h);
        const view = await h.page.evaluate(() => document.getElementById('history-view').getBoundingClientRect().width);
        if (c.widened) {
          // the page lays the view out at its width at once; the window grows after
          assert.equal(view, 480);
          assert.equal(opened.tape, 320);
        } else {
          assert.ok(Math.abs(view - opened.book) <= 2, `view ${view} shares with book ${opened.book}`);
        }
        const asked = (await h.calls()).map((x) => [x.command, x.args]).filter(([n]) => n === 'widen_window' || n === 'open_history');
        assert.deepEqual(asked[0], ['widen_window', { by: 480 }]);
        assert.equal(asked[1][0], 'open_history');
        assert.equal(asked[1][1].span_seconds, 300);
        assert.ok(Number.isInteger(asked[1][1].column_ms) && asked[1][1].column_ms % 100 === 0);

        await h.page.keyboard.press('h');
        await h.flush();
        assert.deepEqual(await inventory(h), before);
        const closing = (await h.calls()).map((x) => [x.command, x.args]).filter(([n]) => n === 'widen_window' || n === 'close_history');
        // Whatever the window took, the back end gives back only that: the page asks for its share.
        assert.deepEqual(closing.slice(1), c.givesBack ? [['close_history', {}], ['widen_window', { by: -480 }]] : [['close_history', {}]]);
        // events after closing draw nothing
        await h.emit('history-column', column(Math.floor((await pageNow(h)) / COLUMN_MS) + 1));
        await h.flush();
        assert.deepEqual(await inventory(h), before);
        assert.deepEqual(h.pageErrors, []);
      } finally {
        await h.close();
      }
    });
  }

  it('opened again, it draws its history as the first time', async () => {
    const h = await openHistory(env, (i, col) => {
      if (i === 9) col.asks[0] = [100.01, 800];
    });
    try {
      const { first } = await rowsOf(h, colX(9), '100.01');
      assert.ok(near(await pixel(h, '.history-heat', -1, first + 1), TOP));
      await h.page.keyboard.press('h');
      await h.flush();
      assert.equal(await h.page.locator('#history-view').count(), 0);
      await h.page.keyboard.press('h');
      await h.page.waitForSelector('#history-view canvas.history-heat');
      await h.page.waitForFunction(() => window.__bridgeTest.calls.filter((c) => c.command === 'open_history').length === 2);
      await drawn(h);
      const again = await rowsOf(h, colX(9), '100.01');
      assert.ok(near(await pixel(h, '.history-heat', -1, again.first + 1), TOP), 'the newest column in colour again');
    } finally {
      await h.close();
    }
  });

  it('the history is in the heat once its reply is handled, with no timer or frame waited for', async () => {
    const probe = await openPage(env);
    const snap = history(await pageNow(probe), (i, col) => {
      if (i === 9) col.asks[0] = [100.01, 800];
    });
    const h = await openPage(env, { hold: ['open_history'] });
    try {
      await h.page.evaluate(() => document.activeElement.blur());
      await h.page.keyboard.press('h');
      await h.page.waitForFunction(() => window.__bridgeTest.pendingCommands().includes('open_history'));
      // Settled and read in one task: only the page's promise continuations run in between.
      const tops = await h.page.evaluate(async ([s, top]) => {
        window.__bridgeTest.settle('open_history', true, s);
        for (let i = 0; i < 10; i++) await null;
        const heat = document.querySelector('#history-view .history-heat');
        const px = heat.getContext('2d').getImageData(heat.width - 1, 0, 1, heat.height).data;
        let count = 0;
        for (let i = 0; i < px.length; i += 4) if ([0, 1, 2].every((j) => Math.abs(px[i + j] - top[j]) <= 3)) count++;
        return count;
      }, [snap, TOP]);
      assert.ok(tops > 0, 'the newest column is not drawn yet');
    } finally {
      await h.close();
    }
  });

  it('with the latency marks on, the drawn history is marked with its span and columns', async () => {
    const h = await openHistory(env, undefined, undefined, { globals: { __QUIRE_LATENCY_MARKS__: true } });
    try {
      const mark = () => h.console.find((m) => m.text.startsWith('latency-mark history-drawn'));
      for (const until = Date.now() + 20000; !mark() && Date.now() < until;) await h.flush();
      assert.match(mark()?.text ?? 'none', /^latency-mark history-drawn 300 \d+(\.\d)? 10$/);
    } finally {
      await h.close();
    }
  });

  it('h typed into the symbol field is a letter', async () => {
    const h = await openPage(env);
    try {
      await h.page.locator('#symbol-input').focus();
      await h.page.keyboard.type('hh');
      await h.flush();
      assert.equal(await h.page.inputValue('#symbol-input'), 'hh');
      assert.equal(await h.page.locator('#history-view').count(), 0);
      assert.deepEqual((await h.calls()).map((x) => x.command), ['get_state']);
    } finally {
      await h.close();
    }
  });

  // The back end says once, after the page has loaded, whether the command line asked for the
  // view; the page asks for nothing but the state at start, and for the view only as it opens.
  const starts = [
    { name: 'the command line asks for it', options: { history: true, big_print: null }, open: true },
    { name: 'the command line asks for it with a threshold', options: { history: true, big_print: 5000 }, open: true },
    { name: 'the options say no', options: { history: false, big_print: null }, open: false },
    { name: 'the options are empty', options: null, open: false },
    { name: 'the back end says nothing', options: undefined, open: false },
  ];
  for (const c of starts) {
    it(`at start the view is ${c.open ? 'open' : 'closed'} when ${c.name}`, async () => {
      const probe = await openPage(env);
      const snap = history(await pageNow(probe));
      const h = await openPage(env, { answers: { open_history: snap } });
      try {
        if (c.options !== undefined) await h.emit('view-options', c.options);
        if (c.open) await h.page.waitForSelector('#history-view .history-heat');
        await h.flush();
        assert.deepEqual(h.console.filter((m) => m.type === 'error'), []);
        assert.equal(await h.page.locator('#history-view').count(), c.open ? 1 : 0);
        const commands = (await h.calls()).map((x) => x.command);
        assert.deepEqual(commands, c.open ? ['get_state', 'widen_window', 'open_history'] : ['get_state']);
      } finally {
        await h.close();
      }
    });
  }

  it('the view asked for at start opens also when the options come before the state', async () => {
    const probe = await openPage(env);
    const snap = history(await pageNow(probe));
    const h = await openPage(env, { hold: ['get_state'], answers: { open_history: snap } });
    try {
      await h.emit('view-options', { history: true, big_print: null });
      await h.page.waitForSelector('#history-view .history-heat');
      await h.settle('get_state', true, defaultState({ symbol: 'AAPL', connected: true }));
      await drawn(h);
      assert.deepEqual((await h.calls()).map((x) => x.command), ['get_state', 'widen_window', 'open_history']);
      assert.equal(await h.text('#status-text'), 'AAPL');
      assert.equal(await h.page.locator('#history-view').count(), 1);
    } finally {
      await h.close();
    }
  });

  it('the span control and keys ask for another span', async () => {
    const h = await openHistory(env);
    try {
      await h.page.locator('#history-view .history-span', { hasText: '15m' }).click();
      await h.page.evaluate(() => document.activeElement.blur());
      await h.page.keyboard.press(']');
      await h.page.keyboard.press(']'); // already the longest
      await h.page.keyboard.press('[');
      await h.page.keyboard.press('[');
      await h.page.keyboard.press('[');
      await h.page.keyboard.press('['); // already the shortest
      await h.flush();
      const spans = (await h.calls('open_history')).map((c) => c.args.span_seconds);
      assert.deepEqual(spans, [300, 900, 3600, 900, 300, 60]);
      const ms = (await h.calls('open_history')).map((c) => c.args.column_ms);
      assert.ok(ms[2] > ms[1] && ms[1] > ms[0] && ms[0] > ms[5], JSON.stringify(ms));
      assert.equal(await h.text('#history-view .history-span.active'), '1m');
    } finally {
      await h.close();
    }
  });
});
