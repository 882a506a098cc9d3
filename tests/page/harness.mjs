// Test harness for the page: one headless Chromium per test file, a page per describe block,
// and a fake bridge put into the page before its own scripts run.
import { before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, launchBrowser } from './browser.mjs';

export { startServer, launchBrowser, depthFrame, level, bigFrame, CHROMIUM_ARGS, PAGE_CSP, PAGE_DIR } from './browser.mjs';

export function defaultState(overrides = {}) {
  return {
    symbol: null,
    connected: false,
    depth: 7,
    ibkr_rows: 10,
    company_info: null,
    stats_visible: true,
    always_on_top: false,
    ...overrides,
  };
}

// Runs in the page before any of its scripts. `config`:
//   state   - the reply of get_state
//   reject  - { command: text } rejects that command with the text
//   rejectAs - 'string' (the text itself) or 'error' (an Error carrying the text)
//   hold    - [command, ...] leaves those calls pending until the test settles them
//   globals - { name: value } set on window before the page's script runs, as the shell's
//             debug switches are
//   answers - { command: value } the reply of those commands (others reply null)
// The config travels in the page address (?bridge=JSON), so one page serves a whole suite.
function installFakeBridge() {
  const raw = new URLSearchParams(location.search).get('bridge');
  if (raw === null) return;
  const config = JSON.parse(raw);
  for (const [name, value] of Object.entries(config.globals || {})) window[name] = value;
  const calls = [];
  const listeners = {};
  const listenOrder = [];
  const pending = [];
  const unhandled = [];
  const cspViolations = [];
  const keyLog = [];
  const reasonFor = (text) => (config.rejectAs === 'error' ? new Error(text) : text);
  const copy = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));

  function answer(command) {
    if (Object.prototype.hasOwnProperty.call(config.reject || {}, command)) {
      return { ok: false, value: reasonFor(config.reject[command]) };
    }
    if (command === 'get_state') return { ok: true, value: copy(config.state) };
    if (Object.prototype.hasOwnProperty.call(config.answers || {}, command)) return { ok: true, value: copy(config.answers[command]) };
    return { ok: true, value: null };
  }

  window.addEventListener('unhandledrejection', (e) => unhandled.push(String(e.reason)));
  document.addEventListener('securitypolicyviolation', (e) => cspViolations.push(e.violatedDirective));
  // bubbles after the page's own document listener, so it sees whether the page suppressed the key
  window.addEventListener('keydown', (e) => keyLog.push({ key: e.key, ctrl: e.ctrlKey, prevented: e.defaultPrevented }));

  window.__QUIRE__ = {
    core: {
      invoke(command, args) {
        calls.push({ command, args: copy(args) });
        if ((config.hold || []).includes(command)) {
          return new Promise((resolve, reject) => pending.push({ command, resolve, reject }));
        }
        const { ok, value } = answer(command);
        return ok ? Promise.resolve(value) : Promise.reject(value);
      },
    },
    event: {
      listen(name, handler) {
        listenOrder.push(name);
        (listeners[name] = listeners[name] || []).push(handler);
        return Promise.resolve(() => {});
      },
    },
  };

  window.__bridgeTest = {
    calls,
    listenOrder,
    unhandled,
    cspViolations,
    keyLog,
    emit(name, payload) {
      for (const h of listeners[name] || []) h(copy(payload));
    },
    pendingCommands: () => pending.map((p) => p.command),
    // settles the oldest pending call of `command`: resolve with value, or reject with text
    settle(command, ok, value) {
      const i = pending.findIndex((p) => p.command === command);
      if (i < 0) throw new Error('no pending ' + command);
      const [p] = pending.splice(i, 1);
      if (ok) p.resolve(value === undefined ? null : value);
      else p.reject(reasonFor(value));
    },
  };
}

/**
 * (Re)loads the page with the fake bridge configured by `config` and returns helpers bound
 * to it. Every call is a fresh page load: no script state survives from the previous test.
 */
export async function openPage(env, config = {}) {
  const cfg = { state: defaultState(), reject: {}, rejectAs: 'string', hold: [], ...config };
  const { page } = env;
  env.console.length = 0;
  env.pageErrors.length = 0;
  await page.goto(env.server.url + '?bridge=' + encodeURIComponent(JSON.stringify(cfg)));

  const h = {
    page,
    console: env.console,
    pageErrors: env.pageErrors,
    foreign: env.foreign,
    /** lets pending promise continuations and queued tasks in the page run */
    flush: () => page.evaluate(() => new Promise((r) => setTimeout(r, 0))),
    calls: async (command) => {
      const all = await page.evaluate(() => window.__bridgeTest.calls);
      return command ? all.filter((c) => c.command === command) : all;
    },
    emit: async (name, payload) => {
      await page.evaluate(([n, p]) => window.__bridgeTest.emit(n, p), [name, payload]);
    },
    settle: async (command, ok, value) => {
      await page.evaluate(([c, o, v]) => window.__bridgeTest.settle(c, o, v), [command, ok, value]);
      await h.flush();
    },
    text: (sel) => page.locator(sel).textContent(),
    cls: (sel) => page.locator(sel).getAttribute('class'),
    close: async () => {},
  };
  if (!cfg.hold.includes('get_state')) await h.flush();
  return h;
}

/** Reads the ladder body as rows of { cls, cells: [text], cellClasses: [class] }. */
export function readLadder(page) {
  return page.evaluate(() =>
    [...document.querySelectorAll('#book-body tr')].map((tr) => ({
      cls: tr.className,
      cells: [...tr.cells].map((td) => td.textContent),
      cellClasses: [...tr.cells].map((td) => td.className),
    })),
  );
}

/** Reads the tape as rows of { cells: [text], cellClasses: [class] }, newest first. */
export function readTape(page) {
  return page.evaluate(() =>
    [...document.querySelectorAll('#tas-body tr')].map((tr) => ({
      cells: [...tr.cells].map((td) => td.textContent),
      cellClasses: [...tr.cells].map((td) => td.className),
    })),
  );
}

// One server and one browser per test file (each file runs in its own process), started on
// first use and closed when the file's tests are over.
let shared = null;
function sharedBrowser() {
  shared ??= (async () => ({ server: await startServer(), browser: await launchBrowser() }))();
  return shared;
}
after(async () => {
  if (!shared) return;
  const { server, browser } = await shared;
  await browser.close();
  await server.close();
});

/**
 * Sets up, for the enclosing describe block, a fresh browser context with one page and the
 * fake bridge. Only 127.0.0.1 may be loaded; any other request is aborted and recorded.
 */
export function suite() {
  const env = { console: [], pageErrors: [], foreign: [] };
  before(async () => {
    const { server, browser } = await sharedBrowser();
    env.server = server;
    env.browser = browser;
    env.context = await browser.newContext({ viewport: { width: 1100, height: 600 }, serviceWorkers: 'block' });
    await env.context.route('**/*', (route) => {
      const host = new URL(route.request().url()).hostname;
      if (host === '127.0.0.1') return route.continue();
      env.foreign.push(route.request().url());
      return route.abort();
    });
    env.page = await env.context.newPage();
    env.page.on('console', (msg) => env.console.push({ type: msg.type(), text: msg.text() }));
    env.page.on('pageerror', (err) => env.pageErrors.push(String(err)));
    await env.page.addInitScript(installFakeBridge);
  });
  // A name the script lost or a handler that throws breaks whatever came after it in the page,
  // often far from what a test looks at: every test fails on an error the page did not catch.
  afterEach(() => {
    assert.deepEqual(env.pageErrors, [], 'errors the page did not catch');
  });
  after(async () => {
    await env.context?.close();
  });
  return env;
}
