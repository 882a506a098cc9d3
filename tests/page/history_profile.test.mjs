// The history view's volume profile and the pointer's readout: the volume traded at each row of
// the columns in view, bought and sold, the point of control, and the readout's texts.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import {
  COLUMN_MS, column, drawn, openHistory, pixel, rowsOf, colX, near, store, answerRead, utc,
} from './history_fixture.mjs';
import { suite } from './harness.mjs';

const BOUGHT = [0, 200, 80];
const SOLD = [220, 50, 50];
const BETWEEN = [120, 120, 120];
const CONTROL = [250, 225, 40];
const PROFILE_PX = 44;
const REACH = PROFILE_PX - 4; // the longest bar; the point of control's mark after it

// Prints of the ten columns in view: [column, price, size, side]. Sells round down to their
// row, buys up: at one cent a row, each stays at its price.
const PRINTS = [
  [2, 100.01, 300, 1],
  [2, 100.0, 200, -1],
  [5, 100.01, 500, 1],
  [5, 100.01, 100, -1],
  [7, 100.0, 400, 0],
  [7, 99.99, 700, -1],
  [9, 100.02, 100, 1],
];

const withPrints = (prints) => (i, col) => {
  col.trades = prints.filter(([c]) => c === i).map(([, price, size, side], n) => [col.t - 1000 + n, price, size, side, size]);
};

/** The profile's readout with the pointer on the middle of the row of `price` (as the heat reads it). */
async function profileRead(h, price) {
  const { first, last } = await rowsOf(h, colX(9), price);
  return h.page.evaluate((y) => {
    const profile = document.querySelector('#history-view .history-profile');
    const box = profile.getBoundingClientRect();
    profile.dispatchEvent(new MouseEvent('mousemove', { clientX: box.left + 5, clientY: box.top + y + 0.5, bubbles: true }));
    return document.querySelector('#history-view .history-readout').textContent;
  }, Math.floor((first + last) / 2));
}

/** The profile's bar at the row of `price`: the pixels' colours from left to right, run by run. */
async function barOf(h, price) {
  const { first, last } = await rowsOf(h, colX(9), price);
  const y = Math.floor((first + last) / 2);
  const runs = [];
  for (let x = 0; x < PROFILE_PX; x++) {
    const p = await pixel(h, '.history-profile', x, y);
    const colour = p[3] < 200 ? 'none' : [['bought', BOUGHT], ['sold', SOLD], ['between', BETWEEN], ['control', CONTROL]].find(([, c]) => near(p, c, 2))?.[0] ?? String(p);
    if (runs.length && runs[runs.length - 1][0] === colour) runs[runs.length - 1][1]++;
    else runs.push([colour, 1]);
  }
  return runs.filter(([c]) => c !== 'none');
}

const len = (size, most) => Math.round((size / most) * REACH);

describe('history view: the volume profile', () => {
  const env = suite();

  it('each row sums the volume in view by side, and the row of the most is the point of control', async () => {
    const h = await openHistory(env, withPrints(PRINTS));
    try {
      const rows = [
        { price: '100.02', text: '100.02  in view  bought 100  sold 0', runs: [['bought', len(100, 900)]] },
        { price: '100.01', text: '100.01  in view  bought 800  sold 100  point of control', runs: [['bought', len(800, 900)], ['sold', len(900, 900) - len(800, 900)], ['control', 3]] },
        { price: '100.00', text: '100.00  in view  bought 0  sold 200  between 400', runs: [['sold', len(200, 900)], ['between', len(600, 900) - len(200, 900)]] },
        { price: '99.99', text: '99.99  in view  bought 0  sold 700', runs: [['sold', len(700, 900)]] },
        { price: '99.98', text: '99.98  in view  bought 0  sold 0', runs: [] },
      ];
      for (const r of rows) {
        assert.equal(await profileRead(h, r.price), r.text);
        assert.deepEqual(await barOf(h, r.price), r.runs, `the bar at ${r.price}`);
      }
    } finally {
      await h.close();
    }
  });

  it('of rows that tie for the most volume, the lowest is the point of control', async () => {
    const h = await openHistory(env, withPrints([[3, 100.02, 600, 1], [4, 99.99, 600, -1], [6, 100.0, 200, 0]]));
    try {
      assert.equal(await profileRead(h, '99.99'), '99.99  in view  bought 0  sold 600  point of control');
      assert.equal(await profileRead(h, '100.02'), '100.02  in view  bought 600  sold 0');
      assert.deepEqual(await barOf(h, '100.02'), [['bought', REACH]]);
      assert.deepEqual(await barOf(h, '100.00'), [['between', len(200, 600)]]);
    } finally {
      await h.close();
    }
  });

  it('coarser grouping sums the rows a group merges', async () => {
    const h = await openHistory(env, withPrints(PRINTS));
    try {
      await h.page.keyboard.press('.');
      await drawn(h);
      // buys round up: 100.01 joins 100.02; sells and prints between round down
      assert.equal(await profileRead(h, '100.02'), '100.02 (2\u00a2)  in view  bought 900  sold 0  point of control');
      assert.equal(await profileRead(h, '100.00'), '100.00 (2\u00a2)  in view  bought 0  sold 300  between 400');
      assert.equal(await profileRead(h, '99.98'), '99.98 (2\u00a2)  in view  bought 0  sold 700');
      assert.deepEqual(await barOf(h, '100.02'), [['bought', REACH], ['control', 3]]);
    } finally {
      await h.close();
    }
  });

  it('a new column adds its prints; a column looked back at shows its own', async () => {
    const h = await openHistory(env, withPrints(PRINTS), undefined, { hold: ['read_history'] });
    try {
      await h.emit('history-column', column(h.lastK + 1, { trades: [[(h.lastK + 1) * COLUMN_MS - 10, 99.99, 2000, 1, 2000]] }));
      await drawn(h);
      // the buy at 99.99 rounds up to its own row, now the most traded
      assert.equal(await profileRead(h, '99.99'), '99.99  in view  bought 2000  sold 700  point of control');
      assert.equal(await profileRead(h, '100.01'), '100.01  in view  bought 800  sold 100');
      // looking back, the columns in view are the stored ones: one print of 50 sold at 100.00 each
      await h.page.keyboard.press('ArrowLeft');
      await h.flush();
      const stored = store({
        newestMs: (h.lastK + 1) * COLUMN_MS,
        make: (k, ms) => ({ ...column(0), t: k * ms, trades: [[k * ms - 10, 100.0, 50, -1, 50]] }),
      });
      const args = await answerRead(h, stored);
      const count = stored(args).columns.length;
      assert.equal(await profileRead(h, '100.00'), `100.00  in view  bought 0  sold ${50 * count}  point of control`);
      assert.equal(await profileRead(h, '99.99'), '99.99  in view  bought 0  sold 0');
    } finally {
      await h.close();
    }
  });
});

describe('history view: the readout', () => {
  const env = suite();

  it('says the date and time, the price or its group, the size resting and the volume bought and sold', async () => {
    const h = await openHistory(env, (i, col) => {
      if (i !== 8) return;
      col.trades = [
        [col.t - 900, 100.01, 300, 1, 300],
        [col.t - 800, 100.01, 200, 1, 200],
        [col.t - 700, 100.0, 150, -1, 150],
        [col.t - 600, 100.0, 50, 0, 50],
      ];
    });
    try {
      const t = utc((h.lastK - 1) * COLUMN_MS);
      const at = async (price) => {
        const { first, last } = await rowsOf(h, colX(8), price);
        return h.page.evaluate(([x, y]) => {
          const layers = document.querySelector('#history-view .history-layers');
          const heat = layers.querySelector('.history-heat');
          const box = heat.getBoundingClientRect();
          layers.dispatchEvent(new MouseEvent('mousemove', { clientX: box.left + heat.width + x + 0.5, clientY: box.top + y + 0.5, bubbles: true }));
          return document.querySelector('#history-view .history-readout').textContent;
        }, [colX(8), Math.floor((first + last) / 2)]);
      };
      const cases = [
        ['100.01', `${t}  100.01  rest 200  bought 500  sold 0`],
        ['100.00', `${t}  100.00  rest 400  bought 0  sold 150  between 50`],
        ['99.99', `${t}  99.99  rest 0  bought 0  sold 0`],
        ['100.04', `${t}  100.04  rest unknown  bought 0  sold 0`],
      ];
      for (const [price, text] of cases) assert.equal(await at(price), text);
      await h.page.keyboard.press('.');
      await drawn(h);
      // bids round down and asks up into the group's row
      assert.equal(await at('100.00'), `${t}  100.00 (2\u00a2)  rest 400  bought 0  sold 150  between 50`);
      assert.equal(await at('100.02'), `${t}  100.02 (2\u00a2)  rest 200  bought 500  sold 0`);
      assert.equal(await at('99.98'), `${t}  99.98 (2\u00a2)  rest 100  bought 0  sold 0`);
    } finally {
      await h.close();
    }
  });
});
