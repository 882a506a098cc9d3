// Start-up of the page from the get_state reply, and its failure path.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { suite, openPage, defaultState } from './harness.mjs';

// What the page shows once start-up is over.
async function snapshot(h) {
  return h.page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    return {
      symbol: $('symbol-input').value,
      slider: $('depth-slider').value,
      label: $('depth-value').textContent,
      status: $('status-text').textContent,
      dot: $('status-dot').className,
      button: $('connect-btn').textContent,
      buttonClass: $('connect-btn').className,
      company: $('company-info').textContent,
      statsChecked: $('stats-checkbox').checked,
      statsDisplay: getComputedStyle($('stats-bar')).display,
      aotChecked: $('aot-checkbox').checked,
      focusInField: document.activeElement === $('symbol-input'),
    };
  });
}

const INITIAL = {
  symbol: '',
  slider: '7',
  label: '7',
  status: 'Disconnected',
  dot: 'disconnected',
  button: 'Connect',
  buttonClass: '',
  company: '',
  statsChecked: true,
  statsDisplay: 'flex',
  aotChecked: false,
  focusInField: true,
};

describe('start-up', () => {
  const env = suite();

  const cases = [
    { name: 'defaults', state: {}, expect: {} },
    { name: 'symbol put into the field', state: { symbol: 'MSFT' }, expect: { symbol: 'MSFT' } },
    { name: 'empty symbol leaves the field empty', state: { symbol: '' }, expect: {} },
    { name: 'depth 12', state: { depth: 12 }, expect: { slider: '12', label: '12' } },
    { name: 'depth 60: slider at its maximum, label the number', state: { depth: 60 }, expect: { slider: '50', label: '60' } },
    { name: 'depth 0: slider at its minimum, label the number', state: { depth: 0 }, expect: { slider: '1', label: '0' } },
    {
      name: 'connected with a symbol',
      state: { symbol: 'TSLA', connected: true },
      expect: { symbol: 'TSLA', status: 'TSLA', dot: 'connected', button: 'Disconnect', buttonClass: 'connected', focusInField: false },
    },
    {
      name: 'connected without a symbol',
      state: { symbol: null, connected: true },
      expect: { status: 'Connected', dot: 'connected', button: 'Disconnect', buttonClass: 'connected', focusInField: false },
    },
    {
      name: 'connected with an empty symbol',
      state: { symbol: '', connected: true },
      expect: { status: 'Connected', dot: 'connected', button: 'Disconnect', buttonClass: 'connected', focusInField: false },
    },
    {
      name: 'company info with industry and category',
      state: { company_info: { long_name: 'Apple Inc', industry: 'Technology', category: 'Computers' } },
      expect: { company: 'Apple Inc | Technology / Computers' },
    },
    {
      name: 'company info with only a name',
      state: { company_info: { long_name: 'Apple Inc', industry: '', category: '' } },
      expect: { company: 'Apple Inc' },
    },
    { name: 'statistics hidden', state: { stats_visible: false }, expect: { statsChecked: false, statsDisplay: 'none' } },
    { name: 'always on top', state: { always_on_top: true }, expect: { aotChecked: true } },
  ];

  for (const c of cases) {
    it(c.name, async () => {
      const h = await openPage(env, { state: defaultState(c.state) });
      try {
        assert.deepEqual(await snapshot(h), { ...INITIAL, ...c.expect });
        assert.deepEqual((await h.calls()).map((x) => x.command), ['get_state']);
        assert.deepEqual(h.pageErrors, []);
      } finally {
        await h.close();
      }
    });
  }

  const failures = [
    { name: 'rejected with a text', config: { reject: { get_state: 'backend gone' }, rejectAs: 'string' }, reason: 'backend gone' },
    { name: 'rejected with an Error', config: { reject: { get_state: 'backend gone' }, rejectAs: 'error' }, reason: 'backend gone' },
    { name: 'a reply that is not a state', config: { state: null }, reason: '' },
  ];

  for (const c of failures) {
    it(`failure: ${c.name} leaves the initial page, logs "init failed:" and focuses the field`, async () => {
      const h = await openPage(env, c.config);
      try {
        assert.deepEqual(await snapshot(h), INITIAL);
        const logged = h.console.filter((m) => m.text.startsWith('init failed:'));
        assert.equal(logged.length, 1, JSON.stringify(h.console));
        assert.ok(logged[0].text.includes(c.reason));
        assert.deepEqual(h.pageErrors, []);
      } finally {
        await h.close();
      }
    });
  }

  it('listeners are registered before the state arrives', async () => {
    const h = await openPage(env, { hold: ['get_state'] });
    try {
      const order = await h.page.evaluate(() => window.__bridgeTest.listenOrder);
      assert.deepEqual([...order].sort(), ['company-info', 'connection-status', 'depth-update', 'feed-status', 'trade-update', 'view-options']);
      assert.deepEqual(await h.page.evaluate(() => window.__bridgeTest.pendingCommands()), ['get_state']);
      // an event that arrives before the state is applied
      await h.emit('connection-status', { connected: true, symbol: 'IBM', ibkr_rows: 10 });
      assert.equal(await h.text('#status-text'), 'IBM');
      await h.settle('get_state', true, defaultState({ symbol: 'IBM', connected: true, depth: 20 }));
      const s = await snapshot(h);
      assert.equal(s.status, 'IBM');
      assert.equal(s.label, '20');
    } finally {
      await h.close();
    }
  });
});
