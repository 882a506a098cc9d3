// The four back-end events: connection status, company info, depth frames and trades.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { suite, openPage, depthFrame, level, readLadder, readTape, bigFrame } from './harness.mjs';

const CELL_CLASSES = ['bid-size', '', 'bid-price', '', 'ask-price', '', 'ask-size'];
const SEP = '\u2502';

describe('connection-status event', () => {
  const env = suite();

  const cases = [
    { payload: { connected: true, symbol: 'AAPL', ibkr_rows: 10 }, expect: ['AAPL', 'connected', 'Disconnect', 'connected'] },
    { payload: { connected: true, symbol: null, ibkr_rows: 10 }, expect: ['Connected', 'connected', 'Disconnect', 'connected'] },
    { payload: { connected: true, symbol: '', ibkr_rows: 10 }, expect: ['Connected', 'connected', 'Disconnect', 'connected'] },
    { payload: { connected: true, ibkr_rows: 10 }, expect: ['Connected', 'connected', 'Disconnect', 'connected'] },
    { payload: { connected: false, symbol: 'AAPL', ibkr_rows: 10 }, expect: ['Disconnected', 'disconnected', 'Connect', ''] },
    { payload: { connected: false, symbol: null, ibkr_rows: 10 }, expect: ['Disconnected', 'disconnected', 'Connect', ''] },
  ];

  for (const c of cases) {
    it(JSON.stringify(c.payload), async () => {
      // start from the opposite state with the button disabled by a pending connect
      const h = await openPage(env, { hold: ['connect'] });
      await h.emit('connection-status', { connected: !c.payload.connected, symbol: 'ZZZ', ibkr_rows: 10 });
      await h.page.locator('#symbol-input').fill('x');
      await h.page.locator('#symbol-input').press('Enter');
      assert.equal(await h.page.locator('#connect-btn').isDisabled(), true);

      await h.emit('connection-status', c.payload);
      const got = await h.page.evaluate(() => {
        const $ = (id) => document.getElementById(id);
        return [$('status-text').textContent, $('status-dot').className, $('connect-btn').textContent, $('connect-btn').className, $('connect-btn').disabled];
      });
      assert.deepEqual(got, [...c.expect, false]);

      // the button now follows the new state
      await h.page.locator('#connect-btn').click();
      await h.flush();
      const sent = (await h.calls()).map((x) => x.command).filter((x) => x === 'connect' || x === 'disconnect');
      assert.deepEqual(sent, ['connect', c.payload.connected ? 'disconnect' : 'connect']);
    });
  }
});

describe('company-info event', () => {
  const env = suite();

  const cases = [
    { payload: { long_name: 'Apple Inc', industry: 'Technology', category: 'Computers' }, text: 'Apple Inc | Technology / Computers' },
    { payload: { long_name: 'Apple Inc', industry: 'Technology', category: '' }, text: 'Apple Inc | Technology / ' },
    { payload: { long_name: 'Apple Inc', industry: '', category: 'Computers' }, text: 'Apple Inc |  / Computers' },
    { payload: { long_name: 'Apple Inc', industry: '', category: '' }, text: 'Apple Inc' },
    { payload: { long_name: '', industry: '', category: '' }, text: '' },
  ];

  it('shows the name, then industry and category when either is present', async () => {
    const h = await openPage(env);
    for (const c of cases) {
      await h.emit('company-info', c.payload);
      assert.equal(await h.text('#company-info'), c.text, JSON.stringify(c.payload));
    }
  });
});

describe('depth-update event: ladder', () => {
  const env = suite();

  const cases = [
    {
      name: 'three bid pairs and one ask pair take three rows',
      bids: [level(10.5, [['NSDQ', 300], ['ARCA', 200], ['BATS', 100]])],
      asks: [level(10.51, [['EDGX', 400]])],
      rows: [
        ['level-even', ['300', 'NSDQ', '10.5000', SEP, '10.5100', 'EDGX', '400']],
        ['level-even', ['200', 'ARCA', '', SEP, '', '', '']],
        ['level-even', ['100', 'BATS', '', SEP, '', '', '']],
      ],
    },
    {
      name: 'an empty name shows "L1"',
      bids: [level(9.99, [['', 500], ['IEX', 100]])],
      asks: [level(10.01, [['', 700]])],
      rows: [
        ['level-even', ['500', 'L1', '9.9900', SEP, '10.0100', 'L1', '700']],
        ['level-even', ['100', 'IEX', '', SEP, '', '', '']],
      ],
    },
    {
      name: 'background alternates per level, not per row',
      bids: [level(10, [['A', 1], ['B', 2]]), level(9.9, [['C', 3]]), level(9.8, [['D', 4], ['E', 5], ['F', 6]])],
      asks: [level(10.1, [['G', 7]]), level(10.2, [['H', 8], ['I', 9]]), level(10.3, [['J', 10]])],
      rows: [
        ['level-even', ['1', 'A', '10.0000', SEP, '10.1000', 'G', '7']],
        ['level-even', ['2', 'B', '', SEP, '', '', '']],
        ['level-odd', ['3', 'C', '9.9000', SEP, '10.2000', 'H', '8']],
        ['level-odd', ['', '', '', SEP, '', 'I', '9']],
        ['level-even', ['4', 'D', '9.8000', SEP, '10.3000', 'J', '10']],
        ['level-even', ['5', 'E', '', SEP, '', '', '']],
        ['level-even', ['6', 'F', '', SEP, '', '', '']],
      ],
    },
    {
      name: 'a side with fewer levels leaves its half empty',
      bids: [level(10, [['A', 1]]), level(9.5, [['B', 2]])],
      asks: [],
      rows: [
        ['level-even', ['1', 'A', '10.0000', SEP, '', '', '']],
        ['level-odd', ['2', 'B', '9.5000', SEP, '', '', '']],
      ],
    },
    {
      name: 'a level without pairs still takes one row',
      bids: [level(10, [])],
      asks: [level(10.25, [])],
      rows: [['level-even', ['', '', '10.0000', SEP, '10.2500', '', '']]],
    },
    {
      name: 'sizes are plain integers',
      bids: [level(123.456789, [['NYSE', 1234567]])],
      asks: [level(0.0001, [['MEMX', 0]])],
      rows: [['level-even', ['1234567', 'NYSE', '123.4568', SEP, '0.0001', 'MEMX', '0']]],
    },
    { name: 'empty book', bids: [], asks: [], rows: [] },
  ];

  for (const c of cases) {
    it(c.name, async () => {
      const h = await openPage(env);
      // a previous frame must be replaced, not added to
      await h.emit('depth-update', bigFrame(3, 2));
      await h.emit('depth-update', depthFrame({ bids: c.bids, asks: c.asks }));
      const ladder = await readLadder(h.page);
      assert.deepEqual(ladder.map((r) => [r.cls, r.cells]), c.rows);
      for (const r of ladder) assert.deepEqual(r.cellClasses, CELL_CLASSES);
    });
  }

  it('a frame is drawn within its event and nothing changes the ladder afterwards', async () => {
    const h = await openPage(env);
    const frames = [bigFrame(50, 4), bigFrame(10, 1, 3), bigFrame(0, 0)];
    const seen = await h.page.evaluate(async (frames) => {
      const body = document.getElementById('book-body');
      const mo = new MutationObserver(() => {});
      mo.observe(body, { childList: true, subtree: true, characterData: true, attributes: true });
      const seen = [];
      for (const f of frames) {
        window.__bridgeTest.emit('depth-update', f);
        const during = mo.takeRecords().length;
        const rows = body.rows.length;
        // a task and a rendering later: any deferred drawing would show up here
        await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
        seen.push({ during: during > 0, rows, later: mo.takeRecords().length });
      }
      mo.disconnect();
      return seen;
    }, frames);
    assert.deepEqual(seen, [
      { during: true, rows: 200, later: 0 },
      { during: true, rows: 10, later: 0 },
      { during: true, rows: 0, later: 0 },
    ]);
  });

  // Frame sequences for the in-place drawing: after every frame the ladder must be what a
  // drawing into an empty ladder gives (rows, their classes, cell classes and texts).
  const pairs = (n, seed) => Array.from({ length: n }, (_, k) => [['NSDQ', 'ARCA', '', 'IEX'][(k + seed) % 4], 100 * (k + 1) + seed]);
  const lv = (price, n, seed = 0) => level(price, pairs(n, seed));
  const sequences = [
    { name: 'rows added at the end', frames: [[[lv(10, 1)], [lv(10.1, 1)]], [[lv(10, 1), lv(9.9, 2), lv(9.8, 3)], [lv(10.1, 4)]]] },
    { name: 'rows removed from the end', frames: [[[lv(10, 4), lv(9.9, 4)], [lv(10.1, 4), lv(10.2, 1)]], [[lv(10, 1)], []]] },
    {
      // the first level shrinks from three rows to one: the rows after it change level class
      name: 'a row whose level class changes',
      frames: [[[lv(10, 3), lv(9.9, 1), lv(9.8, 2)], [lv(10.1, 1)]], [[lv(10, 1), lv(9.9, 1), lv(9.8, 2)], [lv(10.1, 1)]]],
    },
    {
      name: 'cells emptied and filled as sides swap',
      frames: [[[lv(10, 2), lv(9.9, 2)], []], [[], [lv(10.1, 3), lv(10.2, 1)]], [[lv(10, 1)], [lv(10.1, 1)]]],
    },
    { name: 'the same frame twice', frames: [[[lv(10, 2)], [lv(10.1, 2)]], [[lv(10, 2)], [lv(10.1, 2)]]] },
    { name: 'depth shrinks to one level and grows to fifty', frames: ['big50', [[lv(10, 1)], [lv(10.1, 1)]], 'big50'] },
    { name: 'cleared by an empty frame and drawn again', frames: [[[lv(10, 2)], [lv(10.1, 1)]], [[], []], [[lv(10, 2)], [lv(10.1, 1)]]] },
  ];
  // and a seeded walk through books of 0 to 12 levels a side with 0 to 4 pairs a level
  let x = 7;
  const rnd = (n) => ((x = (x * 1103515245 + 12345) % 2147483648) % n);
  const walk = Array.from({ length: 40 }, () => {
    const side = (base, step) => Array.from({ length: rnd(13) }, (_, i) => lv(base + step * i, rnd(5), rnd(4)));
    return [side(100 - rnd(3) / 100, -0.01), side(100.01 + rnd(3) / 100, 0.01)];
  });
  sequences.push({ name: 'a seeded walk of 40 frames', frames: walk });

  for (const c of sequences) {
    it(`patched in place equals drawn afresh: ${c.name}`, async () => {
      const h = await openPage(env);
      const frames = c.frames.map((f) => (f === 'big50' ? bigFrame(50, 4, 5) : depthFrame({ bids: f[0], asks: f[1] })));
      const results = await h.page.evaluate((frames) => {
        const body = document.getElementById('book-body');
        const out = [];
        for (const f of frames) {
          window.__bridgeTest.emit('depth-update', f);
          const patched = body.innerHTML;
          window.__bridgeTest.emit('depth-update', { ...f, bids: [], asks: [] });
          if (body.rows.length !== 0) throw new Error('an empty frame left rows');
          window.__bridgeTest.emit('depth-update', f);
          out.push({ patched, fresh: body.innerHTML, rows: body.rows.length });
        }
        return out;
      }, frames);
      results.forEach((r, i) => {
        assert.equal(r.patched, r.fresh, `frame ${i}`);
        const want = frames[i].bids.map((b, k) => Math.max(b.exchanges.length, frames[i].asks[k]?.exchanges.length ?? 0, 1));
        for (let k = frames[i].bids.length; k < frames[i].asks.length; k++) want.push(Math.max(frames[i].asks[k].exchanges.length, 1));
        assert.equal(r.rows, want.reduce((a, b) => a + b, 0), `rows of frame ${i}`);
      });
    });
  }

  it('a repeated frame writes nothing anywhere, a changed size writes one cell', async () => {
    const h = await openPage(env);
    const frame = depthFrame({
      bids: [lv(10, 3), lv(9.9, 2)],
      asks: [lv(10.1, 2)],
      ...{ best_bid: 10, best_ask: 10.1, spread: 0.1, update_count: 5, pressure: 2, pressure_z: -1.5, cumulative_delta: 3, upticks: 9, downticks: 1 },
    });
    const changed = structuredClone(frame);
    changed.bids[1].exchanges[1][1] = 777;
    const records = await h.page.evaluate(([a, b]) => {
      window.__bridgeTest.emit('depth-update', a);
      const mo = new MutationObserver(() => {});
      mo.observe(document.body, { childList: true, subtree: true, characterData: true, attributes: true });
      const out = [];
      for (const f of [a, b]) {
        window.__bridgeTest.emit('depth-update', f);
        out.push(mo.takeRecords().map((m) => m.type + ':' + (m.target.textContent ?? '')));
      }
      mo.disconnect();
      return out;
    }, [frame, changed]);
    assert.deepEqual(records, [[], ['characterData:777']]);
    assert.equal((await readLadder(h.page))[4].cells[0], '777');
  });

  it('a 50-level frame with four exchanges per side draws 200 rows', async () => {
    const h = await openPage(env);
    await h.emit('depth-update', bigFrame(50, 4));
    const ladder = await readLadder(h.page);
    assert.equal(ladder.length, 200);
    assert.deepEqual(ladder.filter((r) => r.cells[2] !== '').length, 50);
    assert.deepEqual(ladder.slice(0, 8).map((r) => r.cls), ['level-even', 'level-even', 'level-even', 'level-even', 'level-odd', 'level-odd', 'level-odd', 'level-odd']);
  });
});

describe('depth-update event: top of book and footer', () => {
  const env = suite();

  const cases = [
    { frame: { spread: null, best_bid: null, best_ask: null, update_count: 0 }, tob: ['--', '--', '--'], footer: ['Spread: --', 'Updates: 0'] },
    { frame: { spread: 0.01, best_bid: 10.5, best_ask: 10.51, update_count: 42 }, tob: ['10.5000', '0.0100', '10.5100'], footer: ['Spread: $0.0100', 'Updates: 42'] },
    { frame: { spread: null, best_bid: 10.5, best_ask: null, update_count: 1234567 }, tob: ['10.5000', '--', '--'], footer: ['Spread: --', 'Updates: 1234567'] },
    { frame: { spread: 0, best_bid: 10, best_ask: 10, update_count: 5 }, tob: ['10.0000', '0.0000', '10.0000'], footer: ['Spread: $0.0000', 'Updates: 5'] },
    { frame: { spread: -0.02, best_bid: 10.02, best_ask: 10, update_count: 6 }, tob: ['10.0200', '-0.0200', '10.0000'], footer: ['Spread: $-0.0200', 'Updates: 6'] },
  ];

  it('shows best prices, spread and update count', async () => {
    const h = await openPage(env);
    for (const c of cases) {
      await h.emit('depth-update', depthFrame(c.frame));
      const got = await h.page.evaluate(() =>
        ['tob-bid', 'tob-spread', 'tob-ask', 'spread-display', 'update-count'].map((id) => document.getElementById(id).textContent),
      );
      assert.deepEqual(got, [...c.tob, ...c.footer], JSON.stringify(c.frame));
    }
  });

  it('ladder, top of book and footer keep their contents across a connect attempt', async () => {
    const h = await openPage(env, { hold: ['connect'] });
    await h.emit('depth-update', bigFrame(5, 2));
    const before = await h.page.evaluate(() => document.getElementById('book-table').outerHTML + document.getElementById('footer').outerHTML);
    await h.page.locator('#symbol-input').fill('aapl');
    await h.page.locator('#symbol-input').press('Enter');
    const after = await h.page.evaluate(() => document.getElementById('book-table').outerHTML + document.getElementById('footer').outerHTML);
    assert.equal(after, before);
  });
});

describe('depth-update event: statistics bar', () => {
  const env = suite();

  // [member overrides, id, text, class]
  const cases = [
    [{ pressure: 1.06 }, 'stat-pressure', '1.06', 'stat-value stat-bull'],
    [{ pressure: 1.05 }, 'stat-pressure', '1.05', 'stat-value'],
    [{ pressure: 1 }, 'stat-pressure', '1.00', 'stat-value'],
    [{ pressure: 0.95 }, 'stat-pressure', '0.95', 'stat-value'],
    [{ pressure: 0.94 }, 'stat-pressure', '0.94', 'stat-value stat-bear'],
    [{ pressure: 12.345 }, 'stat-pressure', '12.35', 'stat-value stat-bull'],
    [{ pressure_z: null }, 'stat-zscore', '--', 'stat-value'],
    [{ pressure_z: 0 }, 'stat-zscore', '+0.00', 'stat-value'],
    [{ pressure_z: 1 }, 'stat-zscore', '+1.00', 'stat-value'],
    [{ pressure_z: 1.01 }, 'stat-zscore', '+1.01', 'stat-value stat-bull'],
    [{ pressure_z: -1 }, 'stat-zscore', '-1.00', 'stat-value'],
    [{ pressure_z: -1.5 }, 'stat-zscore', '-1.50', 'stat-value stat-bear'],
    [{ pressure_z: -0.25 }, 'stat-zscore', '-0.25', 'stat-value'],
    [{ cumulative_delta: -0.04 }, 'stat-delta', '-0.0', 'stat-value'],
    [{ cumulative_delta: 0 }, 'stat-delta', '+0.0', 'stat-value'],
    [{ cumulative_delta: 0.5 }, 'stat-delta', '+0.5', 'stat-value'],
    [{ cumulative_delta: 0.51 }, 'stat-delta', '+0.5', 'stat-value stat-bull'],
    [{ cumulative_delta: 1234.56 }, 'stat-delta', '+1234.6', 'stat-value stat-bull'],
    [{ cumulative_delta: -0.5 }, 'stat-delta', '-0.5', 'stat-value'],
    [{ cumulative_delta: -0.6 }, 'stat-delta', '-0.6', 'stat-value stat-bear'],
    [{ upticks: 8, downticks: 4 }, 'stat-ticks', '\u21918 \u21934', 'stat-value stat-bull'],
    [{ upticks: 5, downticks: 3 }, 'stat-ticks', '\u21915 \u21933', 'stat-value'],
    [{ upticks: 3, downticks: 5 }, 'stat-ticks', '\u21913 \u21935', 'stat-value'],
    [{ upticks: 3, downticks: 6 }, 'stat-ticks', '\u21913 \u21936', 'stat-value stat-bear'],
    [{ upticks: 0, downticks: 0 }, 'stat-ticks', '\u21910 \u21930', 'stat-value'],
  ];

  it('texts and colour classes at and around every threshold', async () => {
    const h = await openPage(env);
    for (const [members, id, text, cls] of cases) {
      await h.emit('depth-update', depthFrame(members));
      const got = await h.page.evaluate((i) => [document.getElementById(i).textContent, document.getElementById(i).className], id);
      assert.deepEqual(got, [text, cls], JSON.stringify(members));
    }
  });

  it('a frame with a colour class followed by a neutral one drops the class', async () => {
    const h = await openPage(env);
    const ids = ['stat-pressure', 'stat-zscore', 'stat-delta', 'stat-ticks'];
    const read = () => h.page.evaluate((list) => list.map((i) => document.getElementById(i).className), ids);
    await h.emit('depth-update', depthFrame({ pressure: 0.5, pressure_z: -2, cumulative_delta: -3, upticks: 0, downticks: 9 }));
    assert.deepEqual(await read(), ids.map(() => 'stat-value stat-bear'));
    await h.emit('depth-update', depthFrame({ pressure: 1, pressure_z: null, cumulative_delta: 0, upticks: 1, downticks: 1 }));
    assert.deepEqual(await read(), ids.map(() => 'stat-value'));
  });
});

describe('trade-update event: the tape', () => {
  const env = suite();

  const trade = (price, extra = {}) => ({ time: '14:30:05', price, size: 100, exchange: 'NSDQ', ...extra });

  it('tick colours against the previous trade, newest first', async () => {
    const h = await openPage(env);
    // [price, expected tick class]
    const seq = [[10, 'tas-flat'], [10, 'tas-flat'], [10.5, 'tas-up'], [10.2, 'tas-down'], [10.2, 'tas-flat'], [10.2001, 'tas-up']];
    for (const [price] of seq) await h.emit('trade-update', trade(price));
    const tape = await readTape(h.page);
    assert.deepEqual(
      tape.map((r) => [r.cells[1], r.cellClasses]),
      [...seq].reverse().map(([p, cls]) => [p.toFixed(4), ['', cls, cls, '']]),
    );
  });

  it('cells: time unchanged, price with 4 decimals, size, exchange or empty', async () => {
    const h = await openPage(env);
    const cases = [
      [{ time: '09:30:00', price: 187.5, size: 300, exchange: 'ARCA' }, ['09:30:00', '187.5000', '300', 'ARCA']],
      [{ time: '23:59:59', price: 0.1234, size: 1, exchange: '' }, ['23:59:59', '0.1234', '1', '']],
      [{ time: '00:00:00', price: 5, size: 1234567 }, ['00:00:00', '5.0000', '1234567', '']],
    ];
    for (const [payload] of cases) await h.emit('trade-update', payload);
    const tape = await readTape(h.page);
    assert.deepEqual(tape.map((r) => r.cells), cases.map(([, cells]) => cells).reverse());
  });

  it('the 201st trade pushes the oldest out', async () => {
    const h = await openPage(env);
    await h.page.evaluate(() => {
      for (let i = 1; i <= 201; i++) {
        window.__bridgeTest.emit('trade-update', { time: String(i), price: 10 + i / 100, size: i, exchange: 'X' });
      }
    });
    const tape = await readTape(h.page);
    assert.equal(tape.length, 200);
    assert.equal(tape[0].cells[0], '201');
    assert.equal(tape[199].cells[0], '2');
    await h.emit('trade-update', trade(1));
    const after = await readTape(h.page);
    assert.equal(after.length, 200);
    assert.deepEqual([after[0].cells[1], after[1].cells[0], after[199].cells[0]], ['1.0000', '201', '3']);
  });

  it('a long stream keeps the newest 200 rows with their own cells and tick colours', async () => {
    const h = await openPage(env);
    // prices walk up and down and repeat; every fifth trade has no exchange
    const trades = Array.from({ length: 450 }, (_, i) => ({
      time: 't' + i,
      price: 10 + ((i * 7) % 5) / 100,
      size: i,
      ...(i % 5 === 0 ? {} : { exchange: 'X' + (i % 3) }),
    }));
    await h.page.evaluate((trades) => {
      for (const t of trades) window.__bridgeTest.emit('trade-update', t);
    }, trades);
    const tick = (i) =>
      i === 0 || trades[i].price === trades[i - 1].price ? 'tas-flat' : trades[i].price > trades[i - 1].price ? 'tas-up' : 'tas-down';
    const want = trades
      .map((t, i) => ({ cells: [t.time, t.price.toFixed(4), String(t.size), t.exchange ?? ''], cellClasses: ['', tick(i), tick(i), ''] }))
      .slice(-200)
      .reverse();
    assert.deepEqual(await readTape(h.page), want);
    // the rows are plain: nothing but their cells and texts
    const html = await h.page.evaluate(() => document.getElementById('tas-body').firstElementChild.outerHTML);
    assert.equal(html, '<tr><td>t449</td><td class="tas-up">10.0300</td><td class="tas-up">449</td><td>X2</td></tr>');
  });

  it('the first trade after a connect attempt is flat', async () => {
    const h = await openPage(env, { reject: { connect: 'no' } });
    await h.emit('trade-update', trade(10));
    await h.page.locator('#symbol-input').fill('aapl');
    await h.page.locator('#symbol-input').press('Enter');
    await h.flush();
    assert.equal(await h.text('#status-text'), 'Error: no');
    assert.deepEqual(await readTape(h.page), []);
    await h.emit('trade-update', trade(11));
    await h.emit('trade-update', trade(9));
    assert.deepEqual((await readTape(h.page)).map((r) => r.cellClasses[1]), ['tas-down', 'tas-flat']);
  });
});

describe('feed-status event', () => {
  const env = suite();
  // Each part's class and its computed opacity: "book" is the ladder, top of book and
  // statistics, "footer" the spread and update count, "tape" the time and sales.
  const read = (h) =>
    h.page.evaluate(() => {
      const $ = (id) => document.getElementById(id);
      const dim = (id) => [$(id).className, getComputedStyle($(id)).opacity];
      return {
        text: $('status-text').textContent,
        dot: $('status-dot').className,
        button: $('connect-btn').textContent,
        book: dim('book-side'),
        footer: dim('footer'),
        tape: dim('tas-panel'),
      };
    });
  const LIVE = ['', '1'];
  const isDim = ([className, opacity]) => className === 'stale' && Number(opacity) < 1;
  const dimmed = (got) => ({ book: isDim(got.book), footer: isDim(got.footer), tape: isDim(got.tape) });
  const status = (over) => ({ state: 'live', symbol: 'AAPL', code: null, text: 'AAPL', depth_state: 'live', depth_code: null, trades_state: 'live', trades_code: null, ...over });

  it('dims each part by the stream that feeds it and restores the live page exactly', async () => {
    const h = await openPage(env);
    await h.emit('connection-status', { connected: true, symbol: 'AAPL', ibkr_rows: 10 });
    const live = await read(h);
    assert.deepEqual(live, { text: 'AAPL', dot: 'connected', button: 'Disconnect', book: LIVE, footer: LIVE, tape: LIVE });

    const steps = [
      {
        name: 'both interrupted',
        payload: status({ state: 'interrupted', code: 1100, text: 'AAPL: gateway lost its link to the broker (1100) since 14:30:07', depth_state: 'interrupted', depth_code: 1100, trades_state: 'interrupted', trades_code: 1100 }),
        dims: { book: true, footer: true, tape: true },
      },
      {
        name: 'trades refused, depth live',
        payload: status({ state: 'lost', code: 10089, text: 'AAPL: trades refused: market data needs a further subscription (10089) since 14:30:07', trades_state: 'lost', trades_code: 10089 }),
        dims: { book: false, footer: false, tape: true },
      },
      {
        name: 'depth lost, trades live',
        payload: status({ state: 'lost', code: 316, text: 'AAPL: depth lost: gateway halted the depth stream (316) since 14:31:00', depth_state: 'lost', depth_code: 316 }),
        dims: { book: true, footer: true, tape: false },
      },
      {
        name: 'trades wait for the pacing',
        payload: status({ state: 'waiting', text: 'AAPL: trades resume in 12 s', trades_state: 'waiting' }),
        dims: { book: false, footer: false, tape: true },
      },
      {
        name: 'without the streams\' keys the whole state counts',
        payload: { state: 'interrupted', symbol: 'AAPL', code: 2103, text: 'AAPL: gateway lost its market data farm (2103) since 14:32:00' },
        dims: { book: true, footer: true, tape: true },
      },
    ];
    for (const s of steps) {
      await h.emit('feed-status', s.payload);
      const got = await read(h);
      assert.deepEqual([got.text, got.dot, got.button], [s.payload.text, 'stale', 'Disconnect'], s.name);
      assert.deepEqual(dimmed(got), s.dims, s.name);
      for (const part of ['book', 'footer', 'tape']) {
        if (!s.dims[part]) assert.deepEqual(got[part], LIVE, `${s.name}: ${part} as when live`);
      }
    }

    await h.emit('feed-status', status({}));
    assert.deepEqual(await read(h), live);
  });

  it('keeps a disconnected book dimmed and lets Disconnect stop a reconnect', async () => {
    const h = await openPage(env);
    await h.emit('connection-status', { connected: true, symbol: 'AAPL', ibkr_rows: 10 });
    await h.emit('connection-status', { connected: false, symbol: 'AAPL', ibkr_rows: 10 });
    let got = await read(h);
    assert.deepEqual([got.text, got.dot], ['Disconnected', 'disconnected']);
    assert.deepEqual(dimmed(got), { book: true, footer: true, tape: true });

    await h.emit('feed-status', status({ state: 'ended', text: 'Disconnected: the gateway stopped answering since 14:32:00', depth_state: 'ended', trades_state: 'ended' }));
    got = await read(h);
    assert.deepEqual([got.text, got.dot, got.button], ['Disconnected: the gateway stopped answering since 14:32:00', 'disconnected', 'Connect']);

    await h.emit('feed-status', status({ state: 'reconnecting', text: 'Reconnecting in 4 s (attempt 3)', depth_state: 'reconnecting', trades_state: 'reconnecting' }));
    got = await read(h);
    assert.deepEqual([got.text, got.button], ['Reconnecting in 4 s (attempt 3)', 'Disconnect']);
    assert.deepEqual(dimmed(got), { book: true, footer: true, tape: true });
    await h.page.locator('#connect-btn').click();
    await h.flush();
    const sent = (await h.calls()).map((x) => x.command).filter((x) => x === 'connect' || x === 'disconnect');
    assert.deepEqual(sent, ['disconnect']);

    // connected again: live as before
    await h.emit('connection-status', { connected: true, symbol: 'AAPL', ibkr_rows: 10 });
    got = await read(h);
    assert.deepEqual(got, { text: 'AAPL', dot: 'connected', button: 'Disconnect', book: LIVE, footer: LIVE, tape: LIVE });
  });
});
