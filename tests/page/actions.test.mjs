// User actions: connect and disconnect, depth slider and keys, Ctrl+W, the two checkboxes.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { suite, openPage, defaultState, depthFrame, level, readTape } from './harness.mjs';

const statusArea = (h) =>
  h.page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    return {
      status: $('status-text').textContent,
      dot: $('status-dot').className,
      button: $('connect-btn').textContent,
      buttonClass: $('connect-btn').className,
      disabled: $('connect-btn').disabled,
    };
  });

const statValues = (h) =>
  h.page.evaluate(() =>
    ['stat-pressure', 'stat-zscore', 'stat-delta', 'stat-ticks'].map((id) => {
      const el = document.getElementById(id);
      return [el.textContent, el.className];
    }),
  );

describe('connect action', () => {
  const env = suite();

  const triggers = [
    { name: 'Enter in the field', run: (h) => h.page.locator('#symbol-input').press('Enter') },
    { name: 'click on the button', run: (h) => h.page.locator('#connect-btn').click() },
  ];
  const inputs = [
    { typed: ' aapl ', sent: 'AAPL' },
    { typed: 'msft', sent: 'MSFT' },
    { typed: '\tbrk.b  ', sent: 'BRK.B' },
    { typed: '', sent: null },
    { typed: '   ', sent: null },
  ];

  for (const trig of triggers) {
    for (const c of inputs) {
      it(`${trig.name} with ${JSON.stringify(c.typed)}`, async () => {
        const h = await openPage(env, { state: defaultState({ depth: 12 }) });
        try {
          await h.page.locator('#symbol-input').fill(c.typed);
          await trig.run(h);
          await h.flush();
          const sent = await h.calls('connect');
          if (c.sent === null) {
            assert.deepEqual(sent, []);
            assert.equal(await h.page.inputValue('#symbol-input'), c.typed);
            assert.deepEqual(await statusArea(h), {
              status: 'Disconnected', dot: 'disconnected', button: 'Connect', buttonClass: '', disabled: false,
            });
          } else {
            assert.deepEqual(sent.map((x) => x.args), [{ symbol: c.sent, depth: 12 }]);
            assert.equal(await h.page.inputValue('#symbol-input'), c.sent);
          }
        } finally {
          await h.close();
        }
      });
    }
  }

  it('while pending: "Connecting…", button disabled, tape and statistics cleared', async () => {
    const h = await openPage(env, { hold: ['connect'] });
    try {
      await h.emit('trade-update', { time: '14:00:00', price: 10, size: 100, exchange: 'NSDQ' });
      await h.emit('depth-update', depthFrame({ pressure: 2, pressure_z: 3, cumulative_delta: 4, upticks: 9, downticks: 0 }));
      assert.equal((await readTape(h.page)).length, 1);
      assert.ok((await statValues(h)).every(([, cls]) => cls.includes('stat-bull')));

      await h.page.locator('#symbol-input').fill('spy');
      await h.page.locator('#symbol-input').press('Enter');
      await h.flush();
      const s = await statusArea(h);
      assert.equal(s.status, 'Connecting\u2026');
      assert.equal(s.disabled, true);
      assert.deepEqual(await readTape(h.page), []);
      assert.deepEqual(await statValues(h), [['--', 'stat-value'], ['--', 'stat-value'], ['--', 'stat-value'], ['--', 'stat-value']]);

      // the last trade price was forgotten: a higher trade is flat
      await h.emit('trade-update', { time: '14:00:01', price: 11, size: 100, exchange: 'NSDQ' });
      assert.deepEqual((await readTape(h.page))[0].cellClasses, ['', 'tas-flat', 'tas-flat', '']);

      // success changes nothing by itself; the status event does
      await h.settle('connect', true, null);
      assert.deepEqual(await statusArea(h), { ...s });
      await h.emit('connection-status', { connected: true, symbol: 'SPY', ibkr_rows: 10 });
      assert.deepEqual(await statusArea(h), {
        status: 'SPY', dot: 'connected', button: 'Disconnect', buttonClass: 'connected', disabled: false,
      });
    } finally {
      await h.close();
    }
  });

  for (const rejectAs of ['string', 'error']) {
    it(`a failed connect (rejected as ${rejectAs}) shows "Error: " and the text and enables the button`, async () => {
      const h = await openPage(env, {
        reject: { connect: 'IBKR connect failed: connection refused' },
        rejectAs,
      });
      try {
        await h.page.locator('#symbol-input').fill('aapl');
        await h.page.locator('#connect-btn').click();
        await h.flush();
        assert.deepEqual(await statusArea(h), {
          status: 'Error: IBKR connect failed: connection refused',
          dot: 'disconnected',
          button: 'Connect',
          buttonClass: '',
          disabled: false,
        });
      } finally {
        await h.close();
      }
    });
  }

  it('Enter while connected switches to the symbol in the field', async () => {
    const h = await openPage(env, { state: defaultState({ symbol: 'AAPL', connected: true }) });
    try {
      await h.page.locator('#symbol-input').fill(' nvda');
      await h.page.locator('#symbol-input').press('Enter');
      await h.flush();
      assert.deepEqual((await h.calls('connect')).map((x) => x.args), [{ symbol: 'NVDA', depth: 7 }]);
      assert.deepEqual(await h.calls('disconnect'), []);
    } finally {
      await h.close();
    }
  });
});

describe('disconnect action', () => {
  const env = suite();

  const outcomes = [
    { name: 'succeeds', ok: true, value: null, status: 'AAPL' },
    { name: 'fails', ok: false, value: 'not connected', status: 'Error: not connected' },
  ];

  for (const c of outcomes) {
    it(`button click while connected: disconnect ${c.name}`, async () => {
      const h = await openPage(env, {
        state: defaultState({ symbol: 'AAPL', connected: true }),
        hold: ['disconnect'],
      });
      try {
        await h.page.locator('#connect-btn').click();
        await h.flush();
        assert.deepEqual((await h.calls('disconnect')).length, 1);
        assert.deepEqual(await h.calls('connect'), []);
        assert.equal((await statusArea(h)).disabled, true);
        await h.settle('disconnect', c.ok, c.value);
        const s = await statusArea(h);
        assert.equal(s.disabled, false);
        assert.equal(s.status, c.status);
        // the status area is the event's job
        assert.equal(s.button, 'Disconnect');
        await h.emit('connection-status', { connected: false, symbol: 'AAPL', ibkr_rows: 10 });
        assert.deepEqual(await statusArea(h), {
          status: 'Disconnected', dot: 'disconnected', button: 'Connect', buttonClass: '', disabled: false,
        });
      } finally {
        await h.close();
      }
    });
  }
});

describe('depth slider and keys', () => {
  const env = suite();

  const blur = (h) => h.page.evaluate(() => document.activeElement && document.activeElement.blur());
  const depthShown = (h) =>
    h.page.evaluate(() => [document.getElementById('depth-slider').value, document.getElementById('depth-value').textContent]);

  const keyCases = [
    { start: 7, key: '+', slider: '8', label: '8', sent: [8] },
    { start: 7, key: '=', slider: '8', label: '8', sent: [8] },
    { start: 7, key: 'Shift+Equal', slider: '8', label: '8', sent: [8] },
    { start: 7, key: '-', slider: '6', label: '6', sent: [6] },
    { start: 2, key: '-', slider: '1', label: '1', sent: [1] },
    { start: 1, key: '-', slider: '1', label: '1', sent: [] },
    { start: 49, key: '+', slider: '50', label: '50', sent: [50] },
    { start: 50, key: '+', slider: '50', label: '50', sent: [] },
    { start: 50, key: '=', slider: '50', label: '50', sent: [] },
    { start: 60, key: '+', slider: '50', label: '60', sent: [] },
    { start: 60, key: '-', slider: '49', label: '49', sent: [49] },
    { start: 7, key: 'a', slider: '7', label: '7', sent: [] },
  ];

  for (const c of keyCases) {
    it(`key ${c.key} at depth ${c.start}`, async () => {
      const h = await openPage(env, { state: defaultState({ depth: c.start }) });
      try {
        await blur(h);
        await h.page.keyboard.press(c.key);
        await h.flush();
        assert.deepEqual(await depthShown(h), [c.slider, c.label]);
        assert.deepEqual((await h.calls('set_depth')).map((x) => x.args), c.sent.map((depth) => ({ depth })));
      } finally {
        await h.close();
      }
    });
  }

  it('"+", "=" and "-" typed into the symbol field are text, not depth steps', async () => {
    const h = await openPage(env);
    try {
      await h.page.locator('#symbol-input').focus();
      await h.page.keyboard.type('a+=-b');
      await h.page.keyboard.press('Control+w');
      await h.flush();
      assert.equal(await h.page.inputValue('#symbol-input'), 'a+=-b');
      assert.deepEqual(await depthShown(h), ['7', '7']);
      assert.deepEqual((await h.calls()).map((x) => x.command), ['get_state']);
    } finally {
      await h.close();
    }
  });

  const closeCases = [
    { key: 'Control+w', sent: 1, prevented: true },
    { key: 'w', sent: 0, prevented: false },
    { key: 'Control+Shift+KeyW', sent: 0, prevented: false },
  ];
  for (const c of closeCases) {
    it(`${c.key} outside the field`, async () => {
      const h = await openPage(env);
      try {
        await blur(h);
        await h.page.keyboard.press(c.key);
        await h.flush();
        assert.equal((await h.calls('close_window')).length, c.sent);
        const log = await h.page.evaluate(() => window.__bridgeTest.keyLog.filter((k) => k.key.toLowerCase() === 'w'));
        assert.equal(log.length, 1);
        assert.equal(log[0].prevented, c.prevented);
      } finally {
        await h.close();
      }
    });
  }

  it('the slider sends every intermediate value', async () => {
    const h = await openPage(env);
    try {
      await h.page.locator('#depth-slider').focus();
      for (let i = 0; i < 3; i++) await h.page.keyboard.press('ArrowRight');
      await h.page.keyboard.press('ArrowLeft');
      await h.flush();
      assert.deepEqual((await h.calls('set_depth')).map((x) => x.args.depth), [8, 9, 10, 9]);
      assert.deepEqual(await depthShown(h), ['9', '9']);
    } finally {
      await h.close();
    }
  });

  it('dragging the slider sends each value it passes through', async () => {
    const h = await openPage(env);
    try {
      const box = await h.page.locator('#depth-slider').boundingBox();
      const y = box.y + box.height / 2;
      await h.page.mouse.move(box.x + 2, y);
      await h.page.mouse.down();
      await h.page.mouse.move(box.x + box.width - 1, y, { steps: 20 });
      await h.page.mouse.up();
      await h.flush();
      const sent = (await h.calls('set_depth')).map((x) => x.args.depth);
      assert.ok(sent.length > 2, `only ${sent.length} values sent`);
      assert.equal(sent.at(-1), 50);
      assert.ok(sent.every((d) => Number.isInteger(d) && d >= 1 && d <= 50));
      assert.deepEqual(await depthShown(h), ['50', '50']);
    } finally {
      await h.close();
    }
  });

  it('connect sends the slider value after keys moved it', async () => {
    const h = await openPage(env);
    try {
      await blur(h);
      await h.page.keyboard.press('+');
      await h.page.keyboard.press('+');
      await h.page.locator('#symbol-input').fill('qqq');
      await h.page.locator('#symbol-input').press('Enter');
      await h.flush();
      assert.deepEqual((await h.calls('connect')).map((x) => x.args), [{ symbol: 'QQQ', depth: 9 }]);
    } finally {
      await h.close();
    }
  });
});

describe('checkboxes', () => {
  const env = suite();

  const cases = [
    { id: 'stats-checkbox', start: { stats_visible: true }, command: 'set_stats_visible', args: [{ visible: false }, { visible: true }], display: ['none', 'flex'] },
    { id: 'stats-checkbox', start: { stats_visible: false }, command: 'set_stats_visible', args: [{ visible: true }, { visible: false }], display: ['flex', 'none'] },
    { id: 'aot-checkbox', start: { always_on_top: false }, command: 'set_always_on_top', args: [{ enabled: true }, { enabled: false }], display: ['flex', 'flex'] },
  ];

  for (const c of cases) {
    it(`${c.id} starting from ${JSON.stringify(c.start)}`, async () => {
      const h = await openPage(env, { state: defaultState(c.start) });
      try {
        const before = await h.page.evaluate(() => document.getElementById('toolbar').outerHTML);
        for (let i = 0; i < 2; i++) {
          await h.page.locator('#' + c.id).click();
          await h.flush();
          assert.equal(await h.page.evaluate(() => getComputedStyle(document.getElementById('stats-bar')).display), c.display[i]);
        }
        assert.deepEqual((await h.calls(c.command)).map((x) => x.args), c.args);
        if (c.id === 'aot-checkbox') {
          assert.equal(await h.page.evaluate(() => document.getElementById('toolbar').outerHTML), before);
        }
      } finally {
        await h.close();
      }
    });
  }
});

describe('fire-and-forget commands', () => {
  const env = suite();

  it('failures of set_depth, set_stats_visible and close_window are not shown', async () => {
    for (const rejectAs of ['string', 'error']) {
      const h = await openPage(env, {
        rejectAs,
        reject: { set_depth: 'e1', set_stats_visible: 'e2', close_window: 'e4' },
      });
      try {
        await h.page.evaluate(() => document.activeElement.blur());
        await h.page.keyboard.press('+');
        await h.page.locator('#stats-checkbox').click();
        await h.page.evaluate(() => document.activeElement.blur());
        await h.page.keyboard.press('Control+w');
        await h.flush();
        await h.flush();
        assert.deepEqual((await h.calls()).map((x) => x.command), ['get_state', 'set_depth', 'set_stats_visible', 'close_window']);
        assert.equal(await h.text('#status-text'), 'Disconnected');
        assert.deepEqual(await h.page.evaluate(() => window.__bridgeTest.unhandled), []);
        assert.deepEqual(h.pageErrors, []);
      } finally {
        await h.close();
      }
    }
  });
});

describe('always on top refused', () => {
  const env = suite();

  it('unticks the box and says why when the desktop cannot keep the window above', async () => {
    for (const rejectAs of ['string', 'error']) {
      const h = await openPage(env, { rejectAs, reject: { set_always_on_top: 'use the window menu' } });
      try {
        await h.page.locator('#aot-checkbox').click();
        await h.flush();
        await h.flush();
        assert.equal(await h.page.locator('#aot-checkbox').isChecked(), false);
        assert.equal(await h.text('#status-text'), 'Error: use the window menu');
        assert.deepEqual(await h.page.evaluate(() => window.__bridgeTest.unhandled), []);
      } finally {
        await h.close();
      }
    }
  });
});

describe('page actions switch', () => {
  const env = suite();
  const withRows = () => depthFrame({ bids: [level(99.99, [['NSDQ', 100]])], asks: [level(100.01, [['ARCA', 200]])] });

  it('ticks always-on-top once the first book is drawn, reports the refusal, then closes', async () => {
    const actions = [{ action: 'always-on-top' }, { action: 'close', after: 1 }];
    const h = await openPage(env, {
      globals: { __QUIRE_PAGE_ACTIONS__: actions },
      reject: { set_always_on_top: 'use the window menu' },
    });
    try {
      await h.emit('depth-update', depthFrame());
      await h.flush();
      assert.deepEqual(await h.calls('set_always_on_top'), [], 'an empty book is not a first book');
      await h.emit('depth-update', withRows());
      await h.flush();
      await h.flush();
      await h.emit('depth-update', withRows());
      await h.flush();
      assert.deepEqual((await h.calls('set_always_on_top')).map((c) => c.args), [{ enabled: true }]);
      assert.equal(await h.page.locator('#aot-checkbox').isChecked(), false);
      const lines = h.console.filter((m) => m.text.startsWith('page-action always-on-top '));
      assert.deepEqual(lines.map((m) => JSON.parse(m.text.slice('page-action always-on-top '.length))),
        [{ checked: false, status: 'Error: use the window menu' }]);
      // The close follows a second later; polled, so a loaded machine does not fail it.
      await h.page.waitForFunction(() => window.__bridgeTest.calls.some((c) => c.command === 'close_window'),
        null, { timeout: 15000 });
      assert.deepEqual((await h.calls('close_window')).map((c) => c.args), [{}]);
    } finally {
      await h.close();
    }
  });

  it('does nothing without the switch', async () => {
    const h = await openPage(env);
    try {
      await h.emit('depth-update', withRows());
      await h.flush();
      assert.deepEqual(await h.calls('set_always_on_top'), []);
      assert.deepEqual(await h.calls('close_window'), []);
    } finally {
      await h.close();
    }
  });
});

describe('page stats switch', () => {
  const env = suite();
  const statLines = (h) => h.console.filter((m) => m.text.startsWith('page-stats ')).map((m) => JSON.parse(m.text.slice('page-stats '.length)));

  it('writes what the page holds: ladder rows, tape rows and the figures watched', async () => {
    const h = await openPage(env, { globals: { __QUIRE_PAGE_STATS__: 0.05 } });
    try {
      // one level of two rows and one of one row; two trades
      await h.emit('depth-update', depthFrame({ bids: [level(99.99, [['NSDQ', 100], ['ARCA', 50]]), level(99.98, [['BATS', 10]])], asks: [] }));
      await h.emit('trade-update', { time: '10:00:00', price: 100, size: 5, exchange: 'NSDQ' });
      await h.emit('trade-update', { time: '10:00:01', price: 100.01, size: 7, exchange: 'ARCA' });
      const held = (s) => s.ladderRows === 3 && s.tapeRows === 2;
      for (const until = Date.now() + 20000; !statLines(h).some(held) && Date.now() < until;) await h.flush();
      const last = statLines(h).filter(held).pop();
      assert.ok(last, JSON.stringify(statLines(h)));
      assert.equal(last.figureHeights, 4);
      const elements = await h.page.evaluate(() => document.getElementsByTagName('*').length);
      assert.equal(last.elements, elements);
    } finally {
      await h.close();
    }
  });
});
