// Markup and style of the page as rendered by Chromium at the window's size of 1100 x 600.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { suite, openPage, defaultState, bigFrame, level, depthFrame } from './harness.mjs';

const GREEN = 'rgb(0, 200, 80)';
const RED = 'rgb(220, 50, 50)';
const MUTED = 'rgb(136, 136, 136)';
const TEXT = 'rgb(236, 236, 236)';
const BG2 = 'rgb(20, 20, 20)';

const style = (page, selector, props) =>
  page.evaluate(
    ([sel, list]) => {
      const el = document.querySelector(sel);
      if (!el) return null;
      const cs = getComputedStyle(el);
      return Object.fromEntries(list.map((p) => [p, cs.getPropertyValue(p)]));
    },
    [selector, props],
  );

describe('document', () => {
  const env = suite();

  it('head, body order and the policy', async () => {
    const h = await openPage(env);
    const doc = await h.page.evaluate(() => ({
      lang: document.documentElement.lang,
      charset: document.characterSet,
      viewport: document.querySelector('meta[name=viewport]').content,
      title: document.title,
      stylesheetInHead: !!document.head.querySelector('link[rel=stylesheet][href="styles.css"]'),
      lastOfBody: document.body.lastElementChild.outerHTML,
      scripts: [...document.scripts].map((s) => s.getAttribute('src')),
      inlineHandlers: [...document.querySelectorAll('*')].flatMap((el) => [...el.attributes].filter((a) => a.name.startsWith('on')).map((a) => a.name)),
      bodyOrder: [...document.body.children].map((el) => el.id || el.tagName),
    }));
    assert.deepEqual(doc, {
      lang: 'en',
      charset: 'UTF-8',
      viewport: 'width=device-width, initial-scale=1.0',
      title: 'Quire',
      stylesheetInHead: true,
      lastOfBody: '<script src="main.js"></script>',
      scripts: ['main.js'],
      inlineHandlers: [],
      bodyOrder: ['toolbar', 'company-info', 'main-content', 'footer', 'SCRIPT'],
    });
    assert.deepEqual(await h.page.evaluate(() => window.__bridgeTest.cspViolations), []);
    assert.deepEqual(h.foreign, []);
    assert.deepEqual(h.pageErrors, []);
  });

  it('toolbar, statistics bar, tables and footer carry their ids, classes and texts', async () => {
    const h = await openPage(env, { reject: { get_state: 'keep the initial page' } });
    const got = await h.page.evaluate(() => {
      const $ = (id) => document.getElementById(id);
      const input = $('symbol-input');
      const slider = $('depth-slider');
      const row = (tr) => [...tr.cells].map((c) => [c.id, c.className, c.textContent]);
      return {
        toolbar: [...$('toolbar').children].map((el) => el.id || el.className),
        input: [input.type, input.placeholder, input.getAttribute('spellcheck'), input.getAttribute('autocomplete'), input.value],
        button: [$('connect-btn').tagName, $('connect-btn').textContent],
        dot: [$('status-dot').className, $('status-dot').textContent],
        status: $('status-text').textContent,
        depthLabel: [$('depth-slider').parentElement.className, $('depth-slider').parentElement.textContent, $('depth-value').parentElement.className],
        slider: [slider.type, slider.min, slider.max, slider.value, $('depth-value').textContent],
        stats: [$('stats-checkbox').type, $('stats-checkbox').checked, $('stats-checkbox').parentElement.className, $('stats-checkbox').parentElement.textContent],
        aot: [$('aot-checkbox').type, $('aot-checkbox').checked, $('aot-checkbox').parentElement.className, $('aot-checkbox').parentElement.textContent],
        company: $('company-info').textContent,
        statsBar: [...$('stats-bar').children].map((el) =>
          el.className === 'stat-sep'
            ? ['stat-sep', el.textContent]
            : [el.className, el.querySelector('.stat-label').textContent, el.querySelector('.stat-value').id, el.querySelector('.stat-value').textContent],
        ),
        mainContent: [...$('main-content').children].map((el) => el.id),
        bookSide: [...$('book-side').children].map((el) => el.id),
        bookCols: [...$('book-table').querySelectorAll('col')].map((c) => c.className),
        bookHead: [...$('book-table').tHead.rows[0].cells].map((c) => [c.className, c.textContent]),
        bodies: [...$('book-table').tBodies].map((b) => [b.id, b.rows.length]),
        tob: row($('tob-row')),
        tobParent: $('tob-row').parentElement.id,
        tas: [...$('tas-panel').children].map((el) => [el.id, el.id === 'tas-header' ? el.textContent : '']),
        tasParent: $('tas-table').parentElement.id,
        tasCols: [...$('tas-table').querySelectorAll('col')].map((c) => c.className),
        tasHead: [...$('tas-table').tHead.rows[0].cells].map((c) => c.textContent),
        tasBody: [$('tas-table').tBodies[0].id, $('tas-body').rows.length],
        footer: [...$('footer').children].map((el) => [el.id, el.textContent]),
      };
    });
    assert.deepEqual(got, {
      toolbar: ['symbol-input', 'connect-btn', 'status-dot', 'status-text', 'spacer', 'depth-label', 'aot-label', 'aot-label'],
      input: ['text', 'ABAT', 'false', 'off', ''],
      button: ['BUTTON', 'Connect'],
      dot: ['disconnected', ''],
      status: 'Disconnected',
      depthLabel: ['depth-label', 'Depth7', 'depth-label'],
      slider: ['range', '1', '50', '7', '7'],
      stats: ['checkbox', true, 'aot-label', 'Stats'],
      aot: ['checkbox', false, 'aot-label', 'AOT'],
      company: '',
      statsBar: [
        ['stat-group', 'Pressure', 'stat-pressure', '--'],
        ['stat-sep', '|'],
        ['stat-group', 'Z', 'stat-zscore', '--'],
        ['stat-sep', '|'],
        ['stat-group', 'Cum\u0394', 'stat-delta', '--'],
        ['stat-sep', '|'],
        ['stat-group', 'Ticks', 'stat-ticks', '--'],
      ],
      mainContent: ['book-side', 'tas-panel'],
      bookSide: ['stats-bar', 'book-container'],
      bookCols: ['cg-size', 'cg-exch', 'cg-price', 'cg-sep', 'cg-price', 'cg-exch', 'cg-size'],
      bookHead: [
        ['bid-side', 'Size'], ['bid-side', 'Exch'], ['bid-side', 'Bid'], ['sep-col', ''],
        ['ask-side', 'Ask'], ['ask-side', 'Exch'], ['ask-side', 'Size'],
      ],
      bodies: [['tob-body', 1], ['book-body', 0]],
      tob: [
        ['', '', ''], ['', '', ''], ['tob-bid', 'bid-price tob-price', '--'], ['tob-spread', 'tob-spread', '--'],
        ['tob-ask', 'ask-price tob-price', '--'], ['', '', ''], ['', '', ''],
      ],
      tobParent: 'tob-body',
      tas: [['tas-header', 'Time & Sales'], ['tas-scroll', '']],
      tasParent: 'tas-scroll',
      tasCols: ['tas-time', 'tas-price', 'tas-size', 'tas-exch'],
      tasHead: ['Time', 'Price', 'Size', 'Exch'],
      tasBody: ['tas-body', 0],
      footer: [['spread-display', 'Spread: --'], ['update-count', 'Updates: 0']],
    });
  });
});

describe('style', () => {
  const env = suite();

  it('colour variables on the document root', async () => {
    const h = await openPage(env);
    const vars = await h.page.evaluate(() => {
      const cs = getComputedStyle(document.documentElement);
      return ['--bid-color', '--ask-color', '--bg-primary', '--bg-secondary', '--bg-toolbar', '--text-primary', '--text-muted', '--border-color', '--row-even', '--row-odd']
        .map((v) => cs.getPropertyValue(v).trim());
    });
    assert.deepEqual(vars, ['#00c850', '#dc3232', '#0e0e0e', '#141414', '#1c1c1c', '#ececec', '#888', '#2a2a2a', 'rgba(255, 255, 255, 0.02)', 'transparent']);
  });

  it('computed styles of the fixed parts', async () => {
    const h = await openPage(env);
    // [selector, { property: value }]
    const cases = [
      ['body', { 'font-size': '13px', display: 'flex', 'flex-direction': 'column', overflow: 'hidden', 'user-select': 'none', height: '600px', 'background-color': 'rgb(14, 14, 14)', color: TEXT, margin: '0px' }],
      ['#toolbar', { display: 'flex', 'align-items': 'center', gap: '8px', padding: '6px 10px', 'background-color': 'rgb(28, 28, 28)', 'border-bottom': '1px solid rgb(42, 42, 42)', 'flex-shrink': '0' }],
      ['#symbol-input', { width: '80px', padding: '4px 8px', 'font-size': '14px', 'font-weight': '700', 'text-transform': 'uppercase', 'border-radius': '3px', 'background-color': 'rgb(14, 14, 14)', 'box-sizing': 'border-box' }],
      ['#connect-btn', { padding: '4px 12px', 'font-size': '12px', cursor: 'pointer', 'background-color': BG2, color: TEXT, 'border-radius': '3px' }],
      ['#status-dot', { width: '8px', height: '8px', 'border-radius': '50%', 'flex-shrink': '0', 'background-color': RED }],
      ['#status-text', { 'font-size': '11px', color: MUTED, 'white-space': 'nowrap', 'text-overflow': 'ellipsis', overflow: 'hidden' }],
      ['.spacer', { 'flex-grow': '1' }],
      ['.depth-label', { display: 'flex', gap: '4px', 'font-size': '11px', color: MUTED, 'flex-shrink': '0' }],
      ['#depth-slider', { width: '80px', 'accent-color': GREEN }],
      ['#depth-value', { 'min-width': '18px', 'text-align': 'center', 'font-size': '12px', color: TEXT }],
      ['#aot-checkbox', { 'accent-color': GREEN }],
      ['#stats-checkbox', { 'accent-color': 'auto' }],
      ['#company-info', { padding: '5px 10px', 'font-size': '14px', color: 'rgb(200, 144, 42)', 'background-color': BG2, 'white-space': 'nowrap', 'text-overflow': 'ellipsis', 'flex-shrink': '0' }],
      ['#main-content', { display: 'flex', 'flex-grow': '1' }],
      ['#book-side', { 'border-right': '1px solid rgb(42, 42, 42)', 'flex-grow': '1' }],
      ['#tas-panel', { width: '320px', 'flex-shrink': '0' }],
      ['#stats-bar', { display: 'flex', 'justify-content': 'center', 'align-items': 'center', gap: '6px', padding: '3px 10px', 'font-size': '14px', 'flex-shrink': '0' }],
      ['.stat-group', { display: 'flex', gap: '5px' }],
      ['.stat-label', { color: MUTED, 'font-size': '13px' }],
      ['.stat-value', { color: TEXT, 'font-weight': '700', 'min-width': '36px', 'text-align': 'right' }],
      ['.stat-sep', { color: 'rgb(42, 42, 42)', padding: '0px 2px' }],
      ['#book-container', { 'overflow-y': 'auto', 'overflow-x': 'hidden', 'flex-grow': '1' }],
      ['#book-table', { 'border-collapse': 'collapse', 'table-layout': 'fixed' }],
      ['#book-table th.bid-side', { 'text-align': 'right', position: 'sticky', top: '0px', 'z-index': '2', 'font-size': '11px', 'font-weight': '400', color: MUTED, 'background-color': BG2, padding: '3px 6px' }],
      ['#book-table th.ask-side', { 'text-align': 'left' }],
      ['#book-table th.sep-col', { 'text-align': 'center' }],
      ['#tob-row td', { position: 'sticky', top: '24px', 'z-index': '1', padding: '4px 6px 2px', 'border-bottom': '4px solid rgb(58, 58, 58)', 'text-align': 'right', 'background-color': BG2 }],
      ['#tob-bid', { color: GREEN, 'font-size': '15px', 'font-weight': '700', 'text-align': 'right' }],
      ['#tob-spread', { color: MUTED, 'font-size': '11px', 'text-align': 'center' }],
      ['#tob-ask', { color: RED, 'font-size': '15px', 'font-weight': '700', 'text-align': 'left' }],
      ['#tas-header', { padding: '3px 8px', 'font-size': '11px', color: MUTED, 'flex-shrink': '0', overflow: 'hidden' }],
      ['#tas-scroll', { 'overflow-y': 'auto', 'overflow-x': 'hidden' }],
      ['#tas-table th:first-child', { 'text-align': 'right', position: 'sticky', top: '0px' }],
      ['#tas-table th:last-child', { 'text-align': 'left' }],
      ['#footer', { display: 'flex', 'justify-content': 'space-between', padding: '4px 10px', 'font-size': '11px', color: MUTED, 'border-top': '1px solid rgb(42, 42, 42)', 'flex-shrink': '0', overflow: 'hidden' }],
    ];
    for (const [sel, want] of cases) {
      assert.deepEqual(await style(h.page, sel, Object.keys(want)), want, sel);
    }
    assert.match((await style(h.page, 'body', ['font-family']))['font-family'], /^Consolas, "Courier New", monospace$/);
  });

  it('column widths of both tables', async () => {
    const h = await openPage(env);
    const widths = await h.page.evaluate(() => {
      // the ladder's percentages add up to 94, so the table spreads the rest in proportion
      const ratio = (table, sum) => {
        const total = table.getBoundingClientRect().width;
        return [...table.tHead.rows[0].cells].map((c) => Math.round((c.getBoundingClientRect().width / total) * sum));
      };
      return [ratio(document.getElementById('book-table'), 94), ratio(document.getElementById('tas-table'), 100)];
    });
    assert.deepEqual(widths, [[14, 12, 18, 6, 18, 12, 14], [30, 28, 22, 20]]);
  });

  it('colours and classes of drawn rows, states and tape', async () => {
    const h = await openPage(env);
    await h.emit('depth-update', depthFrame({
      bids: [level(10, [['NSDQ', 1], ['ARCA', 2]]), level(9.99, [['BATS', 3]])],
      asks: [level(10.01, [['EDGX', 4]]), level(10.02, [['IEX', 5]])],
      spread: 0.01, best_bid: 10, best_ask: 10.01, pressure: 2, pressure_z: -3,
    }));
    await h.emit('connection-status', { connected: true, symbol: 'AAPL', ibkr_rows: 10 });
    for (const p of [10, 11, 9]) await h.emit('trade-update', { time: '10:00:00', price: p, size: 1, exchange: 'X' });

    const cases = [
      ['#book-body tr:nth-child(1) td:nth-child(1)', { color: GREEN, 'text-align': 'right', 'line-height': '18px', padding: '1px 6px', 'white-space': 'nowrap' }],
      ['#book-body tr:nth-child(1) td:nth-child(2)', { color: MUTED, 'font-size': '11px', 'text-align': 'right' }],
      ['#book-body tr:nth-child(1) td:nth-child(3)', { color: GREEN, 'text-align': 'right' }],
      ['#book-body tr:nth-child(1) td:nth-child(4)', { color: 'rgb(68, 68, 68)', 'text-align': 'center' }],
      ['#book-body tr:nth-child(1) td:nth-child(5)', { color: RED, 'text-align': 'left' }],
      ['#book-body tr:nth-child(1) td:nth-child(6)', { color: MUTED, 'font-size': '11px', 'text-align': 'left' }],
      ['#book-body tr:nth-child(1) td:nth-child(7)', { color: RED, 'text-align': 'left' }],
      ['#book-body tr.level-even', { 'background-color': 'rgba(255, 255, 255, 0.02)' }],
      ['#book-body tr.level-odd', { 'background-color': 'rgba(0, 0, 0, 0)' }],
      ['#stat-pressure', { color: GREEN }],
      ['#stat-zscore', { color: RED }],
      ['#status-dot', { 'background-color': GREEN }],
      ['#connect-btn', { color: RED, 'border-top-color': RED }],
      ['#tas-body tr:nth-child(1) td:nth-child(1)', { color: MUTED, 'font-size': '11px', 'text-align': 'right' }],
      ['#tas-body tr:nth-child(1) td:nth-child(2)', { color: RED, 'font-size': '12px', 'text-align': 'right' }],
      ['#tas-body tr:nth-child(1) td:nth-child(3)', { color: RED }],
      ['#tas-body tr:nth-child(1) td:nth-child(4)', { color: MUTED, 'font-size': '11px', 'text-align': 'left' }],
      ['#tas-body tr:nth-child(2) td:nth-child(2)', { color: GREEN }],
      ['#tas-body tr:nth-child(3) td:nth-child(2)', { color: TEXT }],
    ];
    for (const [sel, want] of cases) {
      assert.deepEqual(await style(h.page, sel, Object.keys(want)), want, sel);
    }
  });

  it('disabled button and focused field', async () => {
    const h = await openPage(env, { hold: ['connect'] });
    await h.page.locator('#symbol-input').fill('a');
    assert.deepEqual(await style(h.page, '#symbol-input', ['border-top-color', 'outline-style']), { 'border-top-color': GREEN, 'outline-style': 'none' });
    await h.page.locator('#symbol-input').press('Enter');
    assert.deepEqual(await style(h.page, '#connect-btn', ['opacity', 'cursor']), { opacity: '0.5', cursor: 'default' });
  });
});

describe('fit and scrolling', () => {
  const env = suite();

  it('a long status text and a long company line stay on one line with an ellipsis', async () => {
    const h = await openPage(env);
    const heights = () => h.page.evaluate(() => ['toolbar', 'status-text', 'company-info'].map((id) => document.getElementById(id).getBoundingClientRect().height));
    await h.emit('company-info', { long_name: 'Short', industry: '', category: '' });
    const short = await heights();
    const long = 'Error: ' + 'a very long failure description '.repeat(20);
    await h.emit('company-info', { long_name: 'Extremely Long Company Name Incorporated '.repeat(10), industry: 'Industry', category: 'Category' });
    await h.page.evaluate((t) => { document.getElementById('status-text').textContent = t; }, long);
    await h.emit('connection-status', { connected: true, symbol: 'S'.repeat(400), ibkr_rows: 10 });
    assert.deepEqual(await heights(), short);
    const clipped = await h.page.evaluate(() =>
      ['status-text', 'company-info'].map((id) => {
        const el = document.getElementById(id);
        return [el.scrollWidth > el.clientWidth, getComputedStyle(el).textOverflow];
      }),
    );
    assert.deepEqual(clipped, [[true, 'ellipsis'], [true, 'ellipsis']]);
    // the right-hand controls are still inside the window
    const right = await h.page.evaluate(() => document.getElementById('aot-checkbox').getBoundingClientRect().right);
    assert.ok(right <= 1100, `controls pushed out to ${right}`);
  });

  it('the page fills the window: footer at the bottom, tape 320px wide on the right', async () => {
    const h = await openPage(env);
    await h.emit('depth-update', bigFrame(50, 4));
    const box = await h.page.evaluate(() => {
      const r = (id) => document.getElementById(id).getBoundingClientRect();
      return { footerBottom: r('footer').bottom, tasRight: r('tas-panel').right, tasWidth: r('tas-panel').width, docHeight: document.documentElement.scrollHeight };
    });
    assert.deepEqual(box, { footerBottom: 600, tasRight: 1100, tasWidth: 320, docHeight: 600 });
  });

  // The statistics bar is held at its own height (so that its changes stay inside it): held
  // or not, it has the same height and the ladder starts at the same place, also when the bar
  // starts hidden and is shown later, and no figure is cut. At the window's narrowest width
  // (700) the ticks figure wraps onto a second line, and the bar is as tall as that needs.
  // Steps: a number resizes the window to that width, 'show' ticks the statistics checkbox.
  const barCases = [
    { name: 'shown, wide values', stats_visible: true, steps: [1100], frame: { pressure: 12345.678, pressure_z: -123.45, cumulative_delta: -98765.4, upticks: 123456, downticks: 654321 } },
    { name: 'first hidden, wide values', stats_visible: false, steps: ['show'], frame: { pressure: 12345.678, pressure_z: -123.45, cumulative_delta: -98765.4, upticks: 123456, downticks: 654321 } },
    { name: 'shown, narrowed and widened again', stats_visible: true, steps: [1100, 700, 1100] },
    { name: 'narrow from the start', stats_visible: true, steps: [700], width: 700 },
    { name: 'narrowed while hidden, then shown', stats_visible: false, steps: [700, 'show'] },
  ];
  for (const c of barCases) {
    it(`the statistics bar keeps its natural height: ${c.name}`, async () => {
      const frame = c.frame || { pressure: 1.02, pressure_z: 0.3, cumulative_delta: 1.5, upticks: 4, downticks: 2 };
      await env.page.setViewportSize({ width: c.width || 1100, height: 600 });
      try {
        const h = await openPage(env, { state: defaultState({ stats_visible: c.stats_visible }) });
        await h.emit('depth-update', depthFrame(frame));
        let shown = c.stats_visible;
        const seen = [];
        for (const step of c.steps) {
          if (step === 'show') {
            await h.page.evaluate(() => document.getElementById('stats-checkbox').click());
            shown = true;
          } else {
            await h.page.setViewportSize({ width: step, height: 600 });
          }
          if (!shown) continue;
          // two rendering updates: whatever the page does after a layout has run
          await h.page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
          const got = await h.page.evaluate(() => {
            const bar = document.getElementById('stats-bar');
            const measure = () => ({
              bar: bar.getBoundingClientRect().height,
              ladderTop: document.getElementById('book-container').getBoundingClientRect().top,
            });
            const held = measure();
            const { top, bottom } = bar.getBoundingClientRect();
            const cut = [...bar.querySelectorAll('.stat-value')]
              .filter((v) => v.getBoundingClientRect().bottom > bottom || v.getBoundingClientRect().top < top)
              .map((v) => v.id);
            const saved = bar.getAttribute('style');
            bar.style.removeProperty('height');
            bar.style.removeProperty('contain');
            const natural = measure();
            bar.setAttribute('style', saved);
            return { held, natural, cut, ticks: document.getElementById('stat-ticks').textContent };
          });
          assert.ok(got.natural.bar > 10, JSON.stringify(got));
          assert.deepEqual(got.held, got.natural, `at step ${step}`);
          assert.deepEqual(got.cut, [], `at step ${step}`);
          assert.equal(got.ticks, `\u2191${frame.upticks} \u2193${frame.downticks}`);
          seen.push(got.natural.bar);
        }
        assert.equal(seen.length > 0, true);
        assert.deepEqual(h.pageErrors, []);
      } finally {
        await env.page.setViewportSize({ width: 1100, height: 600 });
      }
    });
  }

  it('the ladder scrolls under a fixed header and top-of-book row; the tape scrolls on its own', async () => {
    const h = await openPage(env);
    await h.emit('depth-update', bigFrame(50, 4));
    await h.page.evaluate(() => {
      for (let i = 0; i < 200; i++) window.__bridgeTest.emit('trade-update', { time: '10:00:00', price: 10, size: i, exchange: 'X' });
    });
    const measure = () =>
      h.page.evaluate(() => {
        const r = (el) => el.getBoundingClientRect();
        const book = document.getElementById('book-container');
        const tas = document.getElementById('tas-scroll');
        return {
          bookScroll: book.scrollTop,
          tasScroll: tas.scrollTop,
          headOffset: r(document.querySelector('#book-table th')).top - r(book).top,
          tobOffset: r(document.getElementById('tob-bid')).top - r(book).top,
          tasHeadOffset: r(document.querySelector('#tas-table th')).top - r(tas).top,
          bookScrollsX: book.scrollWidth > book.clientWidth && getComputedStyle(book).overflowX !== 'hidden',
        };
      });
    const top = await measure();
    await h.page.evaluate(() => { const b = document.getElementById('book-container'); b.scrollTop = b.scrollHeight; });
    const scrolled = await measure();
    assert.ok(scrolled.bookScroll > 1000, `ladder did not scroll: ${scrolled.bookScroll}`);
    assert.equal(scrolled.tasScroll, 0);
    assert.equal(scrolled.headOffset, 0);
    assert.equal(scrolled.tobOffset, top.tobOffset);
    assert.ok(scrolled.tobOffset >= 24 && scrolled.tobOffset < 40, `top of book at ${scrolled.tobOffset}`);
    assert.equal(scrolled.bookScrollsX, false);

    await h.page.evaluate(() => { const t = document.getElementById('tas-scroll'); t.scrollTop = t.scrollHeight; });
    const tape = await measure();
    assert.ok(tape.tasScroll > 1000, `tape did not scroll: ${tape.tasScroll}`);
    assert.equal(tape.tasHeadOffset, 0);
    assert.equal(tape.bookScroll, scrolled.bookScroll);

    // the header row really covers the rows beneath it
    const hit = await h.page.evaluate(() => {
      const th = document.querySelector('#book-table th.bid-side');
      const r = th.getBoundingClientRect();
      return document.elementFromPoint(r.left + 5, r.top + r.height / 2) === th;
    });
    assert.equal(hit, true);
  });

  it('text cannot be selected with the mouse; the field still takes typing', async () => {
    const h = await openPage(env);
    await h.emit('company-info', { long_name: 'Selectable Company Name', industry: 'A', category: 'B' });
    const box = await h.page.locator('#company-info').boundingBox();
    await h.page.mouse.move(box.x + 2, box.y + box.height / 2);
    await h.page.mouse.down();
    await h.page.mouse.move(box.x + 300, box.y + box.height / 2, { steps: 10 });
    await h.page.mouse.up();
    await h.page.mouse.dblclick(box.x + 30, box.y + box.height / 2);
    assert.equal(await h.page.evaluate(() => String(window.getSelection())), '');
    await h.page.locator('#symbol-input').click();
    await h.page.keyboard.type('abc');
    assert.equal(await h.page.inputValue('#symbol-input'), 'abc');
  });
});
