// The history view's time axis: times of day in UTC at round steps for each span, placed at
// their times, and the date where a day begins.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { suite, openPage } from './harness.mjs';
import { columnAt, history, pageNow, drawn, openWith, capacityOf } from './history_fixture.mjs';

/** From now on, the texts of the latest drawing of the time axis: { text, x, y, align }. */
const recordLabels = (h) =>
  h.page.evaluate(() => {
    window.__labels = [];
    const proto = CanvasRenderingContext2D.prototype;
    const isAxis = (ctx) => ctx.canvas.classList.contains('history-time');
    const clear = proto.clearRect;
    proto.clearRect = function (...args) {
      if (isAxis(this)) window.__labels = [];
      return clear.apply(this, args);
    };
    const fill = proto.fillText;
    proto.fillText = function (text, x, y, ...rest) {
      if (isAxis(this)) window.__labels.push({ text, x, y, align: this.textAlign });
      return fill.call(this, text, x, y, ...rest);
    };
  });
const labels = (h) => h.page.evaluate(() => window.__labels.slice());

/** Opens the view and answers each open_history with columns of the width it asked for. */
async function openAnswering(env) {
  const h = await openPage(env, { hold: ['open_history'], answers: { widen_window: 480 } });
  await recordLabels(h);
  await h.page.evaluate(() => document.activeElement.blur());
  await h.page.keyboard.press('h');
  await h.page.waitForSelector('#history-view canvas.history-time');
  h.answer = async () => {
    await h.page.waitForFunction(() => window.__bridgeTest.pendingCommands().includes('open_history'));
    const asked = (await h.calls('open_history')).at(-1).args;
    const ms = asked.column_ms;
    const last = Math.floor((await pageNow(h)) / ms);
    const columns = Array.from({ length: 20 }, (_, i) => columnAt(last - 19 + i, ms));
    await h.settle('open_history', true, { ...history(0), column_ms: ms, columns });
    await drawn(h);
    return { ms, end: last * ms };
  };
  return h;
}

const two = (v) => String(v).padStart(2, '0');
const hhmm = (t) => two(new Date(t).getUTCHours()) + ':' + two(new Date(t).getUTCMinutes());

describe('history view: the time axis', () => {
  const env = suite();

  const spans = [
    { span: 60, keys: ['['], step: 10000 },
    { span: 300, keys: [], step: 60000 },
    { span: 900, keys: [']'], step: 120000 },
    { span: 3600, keys: [']', ']'], step: 600000 },
  ];
  for (const c of spans) {
    it(`at ${c.span / 60} minutes it is labelled every ${c.step / 1000} s, each label at its time`, async () => {
      const h = await openAnswering(env);
      try {
        let at = await h.answer();
        for (const key of c.keys) {
          await h.page.keyboard.press(key);
          at = await h.answer();
        }
        assert.equal((await h.calls('open_history')).at(-1).args.span_seconds, c.span);
        const w = (await capacityOf(h)) * 2;
        const times = (await labels(h)).filter((l) => l.y < 15);
        // where each label stands says its time, which is on a step and says the label
        const got = times.map((l) => {
          const t = at.end - ((w - (l.x - 0.5)) / 2) * at.ms;
          const step = Math.round(t / c.step) * c.step;
          assert.ok(Math.abs(t - step) <= at.ms, `${l.text} at ${l.x} is ${t}, not on a step`);
          return { t: step, text: l.text };
        });
        for (const { t, text } of got) {
          const want = c.step < 60000 && t % 60000 !== 0 ? ':' + two(new Date(t).getUTCSeconds()) : hhmm(t);
          assert.equal(text, want, `the label at ${new Date(t).toISOString()}`);
        }
        // every step of the span, none left out but one cut at either edge
        for (let i = 1; i < got.length; i++) assert.equal(got[i].t - got[i - 1].t, c.step);
        assert.ok(got.length >= Math.floor((c.span * 1000) / c.step) - 2, `${got.length} labels`);
        assert.ok(at.end - got.at(-1).t < 2 * c.step);
        if (c.step < 60000) assert.ok(got.some((g) => g.t % 60000 === 0), 'a whole minute in full');
      } finally {
        await h.close();
      }
    });
  }

  it('a new column moves the labels; nothing is drawn while none comes', async () => {
    const h = await openAnswering(env);
    try {
      const at = await h.answer();
      const before = await labels(h);
      await h.page.evaluate(() => {
        window.__axisDrawings = 0;
        const clear = CanvasRenderingContext2D.prototype.clearRect;
        CanvasRenderingContext2D.prototype.clearRect = function (...args) {
          if (this.canvas.classList.contains('history-time')) window.__axisDrawings++;
          return clear.apply(this, args);
        };
      });
      for (let i = 0; i < 3; i++) await drawn(h);
      const idle = await h.page.evaluate(() => window.__axisDrawings);
      await h.emit('history-column', columnAt(at.end / at.ms + 1, at.ms));
      await drawn(h);
      const after = await labels(h);
      const one = before[Math.floor(before.length / 2)]; // away from the edges, where labels are cut
      const moved = after.find((l) => l.text === one.text);
      assert.ok(moved && Math.abs(one.x - moved.x - 2) < 0.01, `${JSON.stringify(one)} moved a column left: ${JSON.stringify(moved)}`);
      // the page repeats columns of its own on its beat; between them it draws nothing
      assert.ok(idle <= Math.ceil(1500 / at.ms) + 1, `${idle} drawings while idle`);
    } finally {
      await h.close();
    }
  });
});

// Each in a page of its own, whose clock stands at the given time.
const days = [
  {
    name: 'the day that begins in view is dated at its first moment',
    at: '2027-01-05T00:02:30Z',
    check: async (h, at, all) => {
      const w = (await capacityOf(h)) * 2;
      const dates = all.filter((l) => l.y > 15);
      assert.deepEqual(dates.map((l) => l.text), ['2027-01-05']);
      const x = Math.round(w - ((at.end - Date.parse('2027-01-05T00:00:00Z')) / at.ms) * 2) + 0.5;
      assert.equal(dates[0].x, x, "under the day's first moment");
      assert.ok(all.some((l) => l.text === '00:00' && l.x === x));
      assert.ok(all.some((l) => l.text === '23:58'), 'the day before, undated');
    },
  },
  {
    name: 'a view within one day is dated at its left',
    at: '2027-01-04T14:30:10Z',
    check: async (h, at, all) => {
      const dates = all.filter((l) => l.y > 15);
      assert.deepEqual(dates.map((l) => [l.text, l.align]), [['2027-01-04', 'left']]);
      assert.ok(dates[0].x < 10);
    },
  },
];
for (const c of days) {
  describe(`history view: the date on the time axis at ${c.at}`, () => {
    const env = suite();

    it(c.name, async () => {
      await env.page.clock.install({ time: Date.parse(c.at) });
      const h = await openAnswering(env);
      try {
        const at = await h.answer();
        await c.check(h, at, await labels(h));
      } finally {
        await h.close();
      }
    });
  });
}
