// The history opened with nothing recorded in the span up to now (the gateway down, a
// weekend): the view stands back at the newest stored column without a key press, and goes
// live when the live stream comes.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { suite, openPage } from './harness.mjs';
import { COLUMN_MS, column, history, pageNow, drawn, openWith, store, reads, answerRead, capacityOf, columnRead, readColumn, liveMark, markOf, utc } from './history_fixture.mjs';

const DAY_MS = 24 * 3600 * 1000;

/** Opens on a snapshot of no columns whose stored history ends `agoK` columns before now. */
async function openStoredBefore(env, agoK) {
  const probe = await openPage(env);
  const nowK = Math.floor((await pageNow(probe)) / COLUMN_MS);
  const newestMs = (nowK - agoK) * COLUMN_MS;
  const oldestMs = newestMs - 2 * DAY_MS;
  const snap = { ...history(0), columns: [], oldest_ms: oldestMs, newest_ms: newestMs };
  const h = await openWith(env, snap, { hold: ['read_history'] });
  await drawn(h);
  return { h, nowK, newestMs, stored: store({ oldestMs, newestMs }) };
}

describe('history view: the stored days without a key press', () => {
  const env = suite();

  it('stands back with the newest stored column at its end, reading that window', async () => {
    const { h, newestMs, stored } = await openStoredBefore(env, 3 * 24 * 60);
    try {
      const { asked } = await reads(h);
      assert.equal(asked.length, 1, 'one read of the stored window');
      assert.equal(asked[0].column_ms, COLUMN_MS);
      assert.ok(asked[0].end_ms >= newestMs, `the read ends at ${asked[0].end_ms}, before ${newestMs}`);
      await answerRead(h, stored);
      const r = await columnRead(h, -1, '100.01');
      assert.deepEqual([r.time, r.rest], [newestMs, markOf(newestMs / COLUMN_MS)], 'the newest stored column, at the right edge');
      assert.deepEqual(await liveMark(h), { text: 'back to live', cls: 'history-live', at: utc(newestMs).slice(11), title: utc(newestMs) });
      // the first live column of the gateway come back: the view goes live and reads the live edge
      const nowK = Math.floor((await pageNow(h)) / COLUMN_MS);
      await h.emit('history-column', column(nowK));
      await h.flush();
      assert.equal((await liveMark(h)).text, 'LIVE');
      assert.equal((await h.calls('open_history')).length, 2);
    } finally {
      await h.close();
    }
  });

  it('columns not live (the gateway still down) leave it where it stands', async () => {
    const { h, newestMs, stored } = await openStoredBefore(env, 3 * 24 * 60);
    try {
      await answerRead(h, stored);
      const nowK = Math.floor((await pageNow(h)) / COLUMN_MS);
      await h.emit('history-column', column(nowK, { live: false, bids: [], asks: [], bid: null, ask: null }));
      await drawn(h);
      assert.equal((await liveMark(h)).text, 'back to live');
      assert.equal((await columnRead(h, -1, '100.01')).time, newestMs);
      assert.equal((await h.calls('open_history')).length, 1);
    } finally {
      await h.close();
    }
  });

  it('once the user moves, a live column no longer brings it to the live edge', async () => {
    const { h, newestMs, stored } = await openStoredBefore(env, 3 * 24 * 60);
    try {
      await answerRead(h, stored);
      await h.page.keyboard.press('ArrowLeft');
      await h.flush();
      await answerRead(h, stored);
      const shown = (await columnRead(h, -1, '100.01')).time;
      assert.ok(shown < newestMs, 'stepped back from the newest stored column');
      const nowK = Math.floor((await pageNow(h)) / COLUMN_MS);
      await h.emit('history-column', column(nowK));
      await drawn(h);
      assert.equal((await liveMark(h)).text, 'back to live');
      assert.equal((await columnRead(h, -1, '100.01')).time, shown);
      // End still goes live
      await h.page.keyboard.press('End');
      await h.flush();
      assert.equal((await liveMark(h)).text, 'LIVE');
    } finally {
      await h.close();
    }
  });

  it('stays live when the newest stored column is in the span, and Home needs no read to learn the oldest', async () => {
    const probe = await openPage(env);
    const nowK = Math.floor((await pageNow(probe)) / COLUMN_MS);
    const snap = history(nowK * COLUMN_MS, undefined, { oldest_ms: (nowK - 2000) * COLUMN_MS, newest_ms: nowK * COLUMN_MS });
    const h = await openWith(env, snap, { hold: ['read_history'] });
    try {
      await drawn(h);
      assert.equal((await liveMark(h)).text, 'LIVE');
      assert.equal((await reads(h)).asked.length, 0);
      assert.ok(!(await readColumn(h, -1)).bad);
      await h.page.keyboard.press('Home');
      await h.flush();
      const { asked } = await reads(h);
      assert.equal(asked.length, 1, 'Home reads the oldest minutes at once');
      const cap = await capacityOf(h);
      assert.ok(asked[0].end_ms >= (nowK - 2000 + cap - 1) * COLUMN_MS, `Home's read ends at ${asked[0].end_ms}`);
    } finally {
      await h.close();
    }
  });
});
