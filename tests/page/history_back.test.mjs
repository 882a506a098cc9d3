// Looking back through the history: the moves by key, wheel and drag, what each asks the back
// end for, the chart standing still while the live stream goes on, and the way back to live.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { suite, openPage } from './harness.mjs';
import {
  COLUMN_MS, column, columnAt, history, pageNow, drawn, openWith, openHistory, markOf, store, reads, answerRead,
  capacityOf, columnRead, readColumn, liveMark, utc,
} from './history_fixture.mjs';

/** Opens with ten columns of `ms` ending at the page's clock; `lastK` is the newest's key. */
async function openWithColumns(env, ms, config) {
  const probe = await openPage(env);
  const last = Math.floor((await pageNow(probe)) / ms);
  const snap = { ...history(0), column_ms: ms, columns: Array.from({ length: 10 }, (_, i) => columnAt(last - 9 + i, ms)) };
  const h = await openWith(env, snap, config);
  h.lastK = last;
  return h;
}

/** Opens with the fixture's history and steps back once; reads wait for the test's answer. */
async function openLookingBack(env) {
  const h = await openHistory(env, undefined, undefined, { hold: ['read_history'] });
  await h.page.keyboard.press('ArrowLeft');
  await h.flush();
  return h;
}

/** The view's newest column (the heat's right edge), as the readout dates it. */
const newestShown = async (h) => (await columnRead(h, -1, '100.01')).time;

/** Every pixel of the view's canvases, to see that nothing moved. */
const pictures = (h) =>
  h.page.evaluate(() =>
    [...document.querySelectorAll('#history-view canvas')].map((c) => {
      const data = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
      let hash = 0;
      for (let i = 0; i < data.length; i++) hash = (hash * 31 + data[i]) | 0;
      return c.className + ':' + hash;
    }),
  );

/** From now on, each drawing into any canvas of the view is counted. */
const countDrawings = (h) =>
  h.page.evaluate(() => {
    window.__drawings = 0;
    const proto = CanvasRenderingContext2D.prototype;
    for (const name of ['putImageData', 'drawImage', 'fillRect', 'clearRect', 'fillText', 'stroke', 'fill']) {
      const original = proto[name];
      proto[name] = function (...args) {
        if (this.canvas.closest && this.canvas.closest('#history-view')) window.__drawings++;
        return original.apply(this, args);
      };
    }
  });
const drawings = (h) => h.page.evaluate(() => window.__drawings);

async function wheelOver(h, deltas) {
  await h.page.evaluate((ds) => {
    const layers = document.querySelector('#history-view .history-layers');
    const box = layers.getBoundingClientRect();
    for (const deltaY of ds) {
      layers.dispatchEvent(new WheelEvent('wheel', { deltaY, clientX: box.left + 50, clientY: box.top + 50, bubbles: true, cancelable: true }));
    }
  }, deltas);
}

async function dragBy(h, dx) {
  const box = await h.page.locator('#history-view .history-layers').boundingBox();
  const y = box.y + box.height / 2;
  await h.page.mouse.move(box.x + 100, y);
  await h.page.mouse.down();
  await h.page.mouse.move(box.x + 100 + dx, y);
  await h.page.mouse.up();
}

const press = (key) => async (h) => h.page.keyboard.press(key);

describe('history view: looking back', () => {
  const env = suite();

  // Columns of a minute: the page repeats none while a test runs, and a read of an hour holds
  // no more than the view, so what is asked is the view itself.
  const moves = [
    { name: 'Left steps back a quarter of the span', steps: [press('ArrowLeft')], back: (q) => q },
    { name: 'Left twice steps back two quarters', steps: [press('ArrowLeft'), press('ArrowLeft')], back: (q) => 2 * q },
    { name: 'Left then Right comes back to the live edge', steps: [press('ArrowLeft'), press('ArrowRight')], back: () => 0 },
    { name: 'Left twice then Right is one quarter back', steps: [press('ArrowLeft'), press('ArrowLeft'), press('ArrowRight')], back: (q) => q },
    { name: 'Right at the live edge stays live', steps: [press('ArrowRight')], back: () => 0 },
    { name: 'a notch of the wheel up steps back', steps: [(h) => wheelOver(h, [-100])], back: (q) => q },
    { name: 'small wheel deltas add up to one step', steps: [(h) => wheelOver(h, [-20, -20]), (h) => wheelOver(h, [-20])], back: (q) => q },
    { name: 'the wheel down after up comes forward', steps: [(h) => wheelOver(h, [-100]), (h) => wheelOver(h, [-100]), (h) => wheelOver(h, [100])], back: (q) => q },
    { name: 'a drag to the right shows earlier columns', steps: [(h) => dragBy(h, 40)], back: () => 20 },
    { name: 'a drag to the left at the live edge stays live', steps: [(h) => dragBy(h, -40)], back: () => 0 },
    { name: 'End goes back to the live edge', steps: [press('ArrowLeft'), press('ArrowLeft'), press('End')], back: () => 0 },
    {
      name: 'a click on the mark goes back to the live edge',
      steps: [press('ArrowLeft'), (h) => h.page.locator('#history-view .history-live').click()],
      back: () => 0,
    },
  ];
  for (const c of moves) {
    it(`${c.name}, asking for the columns in view`, async () => {
      const h = await openHistory(env, undefined, undefined, { hold: ['read_history'] });
      try {
        const stored = store();
        const cap = await capacityOf(h);
        const q = Math.round(cap / 4);
        for (const step of c.steps) {
          await step(h);
          await h.flush();
          while ((await reads(h)).waiting > 0) await answerRead(h, stored);
        }
        await drawn(h);
        const back = c.back(q);
        const mark = await liveMark(h);
        const { asked } = await reads(h);
        assert.ok(asked.length <= c.steps.length, `${asked.length} reads for ${c.steps.length} steps`);
        if (back === 0) {
          assert.deepEqual([mark.text, mark.cls], ['LIVE', 'history-live lit']);
          const opens = (await h.calls('open_history')).length;
          assert.equal(opens, asked.length > 0 ? 2 : 1, 'the live edge read again on coming back');
          assert.equal(await newestShown(h), h.lastK * COLUMN_MS);
          return;
        }
        const end = (h.lastK - back) * COLUMN_MS;
        assert.equal(await newestShown(h), end, 'the newest column in view');
        assert.deepEqual(mark, { text: 'back to live', cls: 'history-live', at: utc(end).slice(11), title: utc(end) });
        // An hour's read is the most one may ask: the view, with no margin, in columns of a minute.
        assert.deepEqual(asked[asked.length - 1], { end_ms: end, span_seconds: Math.min(3600, cap * 60), column_ms: COLUMN_MS });
        // Drawn from the reply: each column's own size at 100.01, as far back as an hour goes.
        for (const [x, k] of [[-1, end / COLUMN_MS], [-21, end / COLUMN_MS - 10], [-119, end / COLUMN_MS - 59]]) {
          const r = await columnRead(h, x, '100.01');
          assert.deepEqual([r.time, r.rest], [k * COLUMN_MS, markOf(k)], `the stored size of column ${k}`);
        }
        assert.equal((await columnRead(h, -121, '100.01')).rest, 'unknown', 'an hour before the view ends');
        assert.equal((await h.calls('open_history')).length, 1, 'no live read while back');
      } finally {
        await h.close();
      }
    });
  }

  it('while it looks back, live columns draw nothing and ask nothing; End reads the live edge again', async () => {
    const probe = await openPage(env);
    const first = history(await pageNow(probe));
    const h = await openWith(env, first, { hold: ['read_history', 'open_history'] });
    h.lastK = first.columns[9].t / COLUMN_MS;
    try {
      await h.settle('open_history', true, first);
      await drawn(h);
      await h.page.keyboard.press('ArrowLeft');
      await h.flush();
      await answerRead(h, store());
      const before = await pictures(h);
      const shown = await newestShown(h);
      await countDrawings(h);
      for (let j = 1; j <= 5; j++) {
        await h.emit('history-column', column(h.lastK + j, { asks: [[100.01, 5000], [100.03, 5000]] }));
        await drawn(h);
      }
      for (let i = 0; i < 3; i++) await drawn(h);
      assert.equal(await drawings(h), 0, 'nothing drawn');
      assert.deepEqual(await pictures(h), before);
      assert.equal(await newestShown(h), shown);
      assert.equal((await liveMark(h)).text, 'back to live');
      assert.deepEqual((await h.calls()).map((x) => x.command).filter((n) => n === 'read_history' || n === 'open_history'), ['open_history', 'read_history']);

      await h.page.keyboard.press('End');
      await h.flush();
      assert.equal((await h.calls('open_history')).length, 2);
      assert.deepEqual([(await liveMark(h)).text, (await liveMark(h)).cls], ['LIVE', 'history-live lit']);
      // the live edge as the back end has it now, the columns recorded meanwhile with it
      const now = history((h.lastK + 5) * COLUMN_MS, (i, col) => {
        if (i === 9) col.asks[0] = [100.01, 5000];
      });
      await h.settle('open_history', true, now);
      await drawn(h);
      const r = await columnRead(h, -1, '100.01');
      assert.deepEqual([r.time, r.rest], [(h.lastK + 5) * COLUMN_MS, 5000]);
      // live again, a column moves the chart
      await h.emit('history-column', column(h.lastK + 6));
      await drawn(h);
      assert.equal(await newestShown(h), (h.lastK + 6) * COLUMN_MS);
    } finally {
      await h.close();
    }
  });

  it('with columns of a fifth of a second, the chart looked back at stands still while time goes on', async () => {
    const ms = 200;
    const h = await openWithColumns(env, ms, { hold: ['read_history'] });
    try {
      await h.page.keyboard.press('ArrowLeft');
      await h.flush();
      await answerRead(h, store());
      const before = await pictures(h);
      const shown = await newestShown(h);
      await countDrawings(h);
      // five columns' time and more, with none of the page's own repeated columns drawn
      const until = (await pageNow(h)) + 5 * ms;
      while ((await pageNow(h)) < until) await drawn(h);
      await drawn(h);
      assert.equal(await drawings(h), 0, 'nothing drawn');
      assert.deepEqual(await pictures(h), before);
      assert.equal(await newestShown(h), shown);
      assert.equal((await reads(h)).asked.length, 1);
    } finally {
      await h.close();
    }
  });

  it('fast steps ask for one read at a time: a reply for a view left behind is dropped for one read of the view now', async () => {
    const h = await openHistory(env, undefined, undefined, { hold: ['read_history'] });
    try {
      const q = Math.round((await capacityOf(h)) / 4);
      for (let i = 0; i < 4; i++) await h.page.keyboard.press('ArrowLeft');
      await wheelOver(h, [-100, -100, -100]);
      await h.flush();
      let r = await reads(h);
      assert.deepEqual([r.asked.length, r.waiting], [1, 1], 'one read under way');
      assert.equal(r.asked[0].end_ms, (h.lastK - q) * COLUMN_MS, 'for the first step');
      // The stale reply's columns would show 4000 at 100.01.
      await h.settle('read_history', true, store({ make: (k, ms) => columnAt(k, ms, { asks: [[100.01, 4000], [100.03, 200]] }) })(r.asked[0]));
      await drawn(h);
      r = await reads(h);
      assert.deepEqual([r.asked.length, r.waiting], [2, 1]);
      const end = (h.lastK - 7 * q) * COLUMN_MS;
      assert.equal(r.asked[1].end_ms, end, 'for where the view stands now');
      // nothing of its view held, the picture waits for the read
      assert.notEqual((await columnRead(h, -1, '100.01')).rest, 4000, 'the stale reply is not drawn');
      await answerRead(h, store());
      const got = await columnRead(h, -1, '100.01');
      assert.deepEqual([got.time, got.rest], [end, markOf(end / COLUMN_MS)]);
      assert.equal((await reads(h)).asked.length, 2);
    } finally {
      await h.close();
    }
  });

  it('a read that fails says so in the readout, and the next step reads again', async () => {
    const h = await openLookingBack(env);
    try {
      await h.settle('read_history', false, 'the store is closed');
      assert.equal(await h.text('#history-view .history-readout'), 'Error: the store is closed');
      assert.ok(h.console.some((m) => m.type === 'error' && m.text.includes('read_history failed')));
      await h.page.keyboard.press('ArrowLeft');
      await h.flush();
      assert.equal((await reads(h)).asked.length, 2);
    } finally {
      await h.close();
    }
  });

  it('a reply in columns of another width than asked is not drawn, and says so', async () => {
    const h = await openLookingBack(env);
    try {
      const { asked } = await reads(h);
      const reply = store()({ ...asked[0], column_ms: COLUMN_MS * 2 });
      await h.settle('read_history', true, reply);
      await drawn(h);
      assert.ok(h.console.some((m) => m.type === 'error' && m.text.includes('read_history answered columns of')));
      assert.notEqual((await columnRead(h, -1, '100.01')).rest, markOf(asked[0].end_ms / COLUMN_MS / 2));
    } finally {
      await h.close();
    }
  });

  it('a window made wider while looking back reads the columns it now has room for', async () => {
    const ms = 10000; // a view shorter than an hour: one read holds it whole
    const h = await openWithColumns(env, ms, { hold: ['read_history'] });
    try {
      await h.page.keyboard.press('ArrowLeft');
      await h.flush();
      await answerRead(h, store());
      const end = await newestShown(h);
      const cap = await capacityOf(h);
      await h.page.setViewportSize({ width: 1400, height: 600 });
      await h.page.waitForFunction((c) => document.querySelector('#history-view .history-heat').width / 2 > c, cap);
      await h.flush();
      const { asked } = await reads(h);
      assert.equal(asked.length, 2, 'the wider view is read');
      await answerRead(h, store());
      const wide = await capacityOf(h);
      const r = await columnRead(h, -1, '100.01');
      assert.deepEqual([r.time, r.rest], [end, markOf(end / ms)], 'the newest column in view stays');
      const oldest = await columnRead(h, -2 * wide + 1, '100.01');
      const k = end / ms - wide + 1;
      assert.deepEqual([oldest.time, oldest.rest], [k * ms, markOf(k)], 'the oldest column in view is read');
      assert.equal((await liveMark(h)).text, 'back to live');
    } finally {
      await h.page.setViewportSize({ width: 1100, height: 600 });
      await h.close();
    }
  });

  it('Home goes to the oldest stored minute, and Left goes no further back', async () => {
    // Columns of 10 s: the view is shorter than an hour, and one read holds it whole.
    const ms = 10000;
    const h = await openWithColumns(env, ms, { hold: ['read_history'] });
    const last = h.lastK;
    try {
      const cap = await capacityOf(h);
      // stored from 25 s into a minute two days back
      const oldest = Math.floor((last * ms) / 60000 - 2 * 24 * 60) * 60000 + 25000;
      const stored = store({ oldestMs: oldest, newestMs: last * ms });
      await h.page.keyboard.press('Home');
      await h.flush();
      // not yet known how old the history is: one read to learn it, then the oldest minute's
      let r = await reads(h);
      assert.equal(r.asked.length, 1);
      await answerRead(h, stored);
      r = await reads(h);
      assert.equal(r.asked.length, 2);
      const firstK = (oldest - 25000) / ms + 1; // the first column of the oldest minute
      const end = (firstK + cap - 1) * ms;
      const margin = Math.round(cap / 4) * ms; // a step after the view
      assert.equal(r.asked[1].end_ms, end + margin);
      await answerRead(h, stored);
      assert.equal(await newestShown(h), end);
      // The view begins with the oldest minute; its first two columns end before the oldest
      // time and hold nothing, the third holds it.
      const first = await columnRead(h, -2 * cap + 1, '100.01');
      assert.deepEqual([first.time, first.rest], [firstK * ms, 'unknown'], 'the oldest minute, first in view');
      const third = await columnRead(h, -2 * cap + 5, '100.01');
      assert.deepEqual([third.time, third.rest], [(firstK + 2) * ms, markOf(firstK + 2)]);
      // nothing older to go to
      await h.page.keyboard.press('ArrowLeft');
      await h.page.keyboard.press('Home');
      await wheelOver(h, [-100]);
      await h.flush();
      assert.equal((await reads(h)).asked.length, 2);
      assert.equal(await newestShown(h), end);
      // once known, Home from the live edge is one read
      await h.page.keyboard.press('End');
      await h.flush();
      await h.page.keyboard.press('Home');
      await h.flush();
      r = await reads(h);
      assert.equal(r.asked.length, 3);
      assert.equal(r.asked[2].end_ms, end + margin);
    } finally {
      await h.close();
    }
  });

  it('spans and grouping work looking back, and the price scale follows what is in view', async () => {
    const h = await openHistory(env, undefined, undefined, { hold: ['read_history'] });
    try {
      // The stored day traded near 150 before it came to 100.
      const at150 = (k, ms) =>
        columnAt(k, ms, { bid: 150.0, ask: 150.01, bids: [[150.0, 400], [149.98, 100]], asks: [[150.01, 300], [150.03, 200]] });
      await h.page.keyboard.press('ArrowLeft');
      await h.flush();
      await answerRead(h, store({ make: at150 }));
      const right = await readColumn(h, -1);
      assert.ok(!right.bad && !right.some((x) => x.price === '100.01'), 'no row of 100.01 in view any more');
      const r = await columnRead(h, -1, '150.01');
      assert.equal(r.rest, 300);
      assert.equal((await columnRead(h, -1, '150.00')).rest, 400);

      // a longer span: the same end, columns of its own width, read looking back
      await h.page.keyboard.press(']');
      await h.flush();
      const { asked } = await reads(h);
      assert.equal(asked.length, 2);
      const ms = asked[1].column_ms;
      const cap = await capacityOf(h);
      assert.ok(ms % 100 === 0 && ms * cap >= 900 * 1000 && (ms - 100) * cap < 900 * 1000, `columns of ${ms} ms for ${cap}`);
      assert.equal((await h.calls('open_history')).length, 1);
      assert.equal(await h.text('#history-view .history-span.active'), '15m');
      await answerRead(h, store({ make: at150 }));
      const wide = await columnRead(h, -1, '150.01');
      assert.deepEqual([wide.time, wide.rest], [Math.floor(r.time / ms) * ms, 300], 'the view ends where it did');
      // coarser grouping: the ask at 150.01 rises to the row of 150.02; nothing is read
      assert.equal((await columnRead(h, -1, '150.02')).rest, 0);
      await h.page.keyboard.press('.');
      await drawn(h);
      assert.equal(await h.text('#history-view .history-group'), 'group 2\u00a2');
      assert.equal((await columnRead(h, -1, '150.02')).rest, 300);
      assert.equal((await reads(h)).asked.length, 2);
      assert.equal((await liveMark(h)).text, 'back to live');
    } finally {
      await h.close();
    }
  });

  it('with a margin to spare, a read holds a step of columns on each side of the view', async () => {
    const ms = 1000;
    const h = await openWithColumns(env, ms, { hold: ['read_history'] });
    const last = h.lastK;
    try {
      const cap = await capacityOf(h);
      const q = Math.round(cap / 4);
      await h.page.keyboard.press('ArrowLeft');
      await h.flush();
      const args = await answerRead(h, store());
      const end = await newestShown(h);
      assert.equal(args.column_ms, ms);
      assert.equal(args.end_ms, end + q * ms, 'a step after the view');
      assert.ok(args.span_seconds * 1000 >= (cap + 2 * q) * ms, `${args.span_seconds} s hold a step before the view`);
      assert.ok(args.span_seconds * 1000 < (cap + 2 * q + 1000 / ms + 1) * ms, 'and no more');
      const now = Math.floor((await pageNow(h)) / ms);
      assert.ok(end >= (last - q) * ms && end <= (now - q) * ms, `${end} stands a step back from the live edge`);
      // a step back within what is held is drawn before its read is answered
      await h.page.keyboard.press('ArrowLeft');
      await drawn(h);
      const stepped = await columnRead(h, -1, '100.01');
      assert.deepEqual([stepped.time, stepped.rest], [end - q * ms, markOf(end / ms - q)]);
      assert.equal((await reads(h)).waiting, 1);
    } finally {
      await h.close();
    }
  });

  it('closed while looking back and opened again, it is at the live edge', async () => {
    const h = await openLookingBack(env);
    try {
      await h.page.keyboard.press('h');
      await h.flush();
      // the reply of the read under way finds no view
      await h.settle('read_history', true, store()((await reads(h)).asked[0]));
      await h.page.keyboard.press('h');
      await h.page.waitForSelector('#history-view canvas.history-heat');
      await h.page.waitForFunction(() => window.__bridgeTest.calls.filter((c) => c.command === 'open_history').length === 2);
      await drawn(h);
      assert.deepEqual([(await liveMark(h)).text, await newestShown(h)], ['LIVE', h.lastK * COLUMN_MS]);
    } finally {
      await h.close();
    }
  });

  it('the arrow keys in the symbol field and on the depth slider are theirs', async () => {
    const h = await openHistory(env, undefined, undefined, { hold: ['read_history'] });
    try {
      await h.page.locator('#symbol-input').focus();
      await h.page.keyboard.press('ArrowLeft');
      await h.page.keyboard.press('Home');
      await h.page.locator('#depth-slider').focus();
      await h.page.keyboard.press('ArrowLeft');
      await h.flush();
      assert.equal((await reads(h)).asked.length, 0);
      assert.equal((await liveMark(h)).text, 'LIVE');
      assert.equal(await h.page.inputValue('#depth-slider'), '6', 'the slider moved');
    } finally {
      await h.close();
    }
  });
});
