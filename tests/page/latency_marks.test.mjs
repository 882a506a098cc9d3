// The latency switch: the wall-clock time the page drew each marked size and its first book,
// and when its handler ran.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { suite, openPage, depthFrame, level } from './harness.mjs';

// Emits each [event, payload] in turn, each in its own task followed by one animation frame,
// and returns, per event, the console lines it led to with the moments around them: the
// lines written before its handler returned (none may be), before an animation frame callback
// registered after the handler ran (none may be: that frame is not drawn yet) and after it.
function emitAll(page, events) {
  return page.evaluate(async (list) => {
    const clock = () => performance.timeOrigin + performance.now();
    const out = [];
    const lines = [];
    const log = console.log;
    console.log = (text) => lines.push(String(text));
    try {
      for (const [name, payload] of list) {
        lines.length = 0;
        const before = clock();
        window.__bridgeTest.emit(name, payload);
        const inHandler = lines.length;
        let frameAt = 0;
        let inFrame = 0;
        await new Promise((r) => requestAnimationFrame(() => {
          frameAt = clock();
          inFrame = lines.length;
          r();
        }));
        await new Promise((r) => setTimeout(r, 20));
        out.push({ before, inHandler, frameAt, inFrame, after: clock(), lines: [...lines] });
      }
    } finally {
      console.log = log;
    }
    return out;
  }, events);
}

const frame = (bidPairs, askPairs) =>
  depthFrame({ bids: bidPairs.length ? [level(99.99, bidPairs)] : [], asks: askPairs.length ? [level(100.01, askPairs)] : [] });

// Each step: the event, then the marks its drawing must report (kind and size).
const steps = [
  { name: 'an empty book is no first book', event: ['depth-update', frame([], [])], marks: [] },
  {
    name: 'uneven sizes from 1001 to 9999 are marks; round lots, odd lots and 10000 are not',
    event: ['depth-update', frame([['NSDQ', 1234], ['ARCA', 1200], ['BATS', 10001]], [['EDGX', 9999], ['IEX', 99], ['NYSE', 1000]])],
    marks: ['row 1234', 'row 9999', 'first-book 0'],
  },
  {
    name: 'a mark still shown is not reported again; a new one is',
    event: ['depth-update', frame([['NSDQ', 1234], ['ARCA', 2345]], [['EDGX', 9999]])],
    marks: ['row 2345'],
  },
  { name: 'a mark that left the ladder', event: ['depth-update', frame([['ARCA', 2345]], [['EDGX', 9999]])], marks: [] },
  {
    name: 'comes back as new, and the first book is reported once',
    event: ['depth-update', frame([['NSDQ', 1234], ['ARCA', 2345]], [['EDGX', 9999]])],
    marks: ['row 1234'],
  },
  { name: 'an uneven print from 601 to 999 is a mark', event: ['trade-update', { time: '10:00:00', price: 100, size: 645, exchange: 'ARCA' }], marks: ['trade 645'] },
  { name: 'a round print', event: ['trade-update', { time: '10:00:00', price: 100, size: 600, exchange: 'ARCA' }], marks: [] },
  { name: 'a depth mark size on the tape', event: ['trade-update', { time: '10:00:00', price: 100, size: 1001, exchange: 'ARCA' }], marks: [] },
  { name: 'an odd lot print', event: ['trade-update', { time: '10:00:00', price: 100, size: 99, exchange: 'ARCA' }], marks: [] },
];

describe('latency marks', () => {
  const env = suite();

  it('off by default: marked sizes are drawn and nothing is written', async () => {
    const h = await openPage(env);
    const got = await emitAll(h.page, steps.map((s) => s.event));
    assert.deepEqual(got.map((g) => g.lines), steps.map(() => []));
    assert.deepEqual(h.console.filter((m) => m.text.includes('latency-mark')), []);
    assert.equal((await h.page.locator('#book-body tr').first().textContent()).includes('1234'), true);
  });

  it('on: each new mark is stamped once its frame is drawn', async () => {
    const h = await openPage(env, { globals: { __QUIRE_LATENCY_MARKS__: true } });
    // The page's start: when its load began, then when its script ran.
    const starts = h.console.filter((m) => m.text.startsWith('latency-mark page-start '));
    assert.equal(starts.length, 1);
    const [navigation, script] = starts[0].text.split(' ').slice(2).map(Number);
    assert.ok(navigation > 1.7e12 && navigation <= script, starts[0].text);
    const got = await emitAll(h.page, steps.map((s) => s.event));
    for (const [i, step] of steps.entries()) {
      const g = got[i];
      assert.equal(g.inHandler, 0, step.name + ': written inside the handler');
      assert.equal(g.inFrame, 0, step.name + ': written before the frame was drawn');
      const parsed = g.lines.map((line) => line.split(' '));
      assert.deepEqual(parsed.map((p) => p[0] + ' ' + p[1] + ' ' + p[2]).sort(),
        step.marks.map((m) => 'latency-mark ' + m).sort(), step.name);
      for (const p of parsed) {
        const [at, handled] = [Number(p[3]), Number(p[4])];
        assert.ok(at >= g.frameAt && at <= g.after, `${step.name}: drawn at ${at}, outside [${g.frameAt}, ${g.after}]`);
        assert.ok(handled >= g.before && handled <= g.frameAt, `${step.name}: handled at ${handled}, outside [${g.before}, ${g.frameAt}]`);
      }
    }
  });
});
