// Test harness for the page: a static server on 127.0.0.1 serving app/ui, headless Chromium
// through playwright-core, and a fake bridge put into the page before its own scripts run.
import http from 'node:http';
import fs from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { before, after } from 'node:test';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const UI_DIR = path.resolve(here, '../../app/ui');

// The policy the shell serves the page under, with 'self' standing in for the script digest.
export const PAGE_CSP = "default-src 'self'; style-src 'self' 'unsafe-inline'";

export const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
};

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

/** Serves the files of app/ui (nothing else) on 127.0.0.1 at a free port. */
export async function startServer(root = UI_DIR) {
  const server = http.createServer(async (req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    const name = url.pathname === '/' ? 'index.html' : url.pathname.slice(1);
    const file = path.resolve(root, name);
    if (!file.startsWith(root + path.sep)) {
      res.writeHead(404).end();
      return;
    }
    try {
      const body = await fs.readFile(file);
      const headers = { 'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream', 'Cache-Control': 'no-store' };
      if (file.endsWith('.html')) headers['Content-Security-Policy'] = PAGE_CSP;
      res.writeHead(200, headers).end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return { url: `http://127.0.0.1:${port}/index.html`, close: () => new Promise((r) => server.close(r)) };
}

export async function launchBrowser() {
  // playwright gives every launch a new, empty profile directory of its own
  return chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: CHROMIUM_ARGS });
}

// Runs in the page before any of its scripts. `config`:
//   state   - the reply of get_state
//   reject  - { command: text } rejects that command with the text
//   rejectAs - 'string' (the text itself) or 'error' (an Error carrying the text)
//   hold    - [command, ...] leaves those calls pending until the test settles them
// The config travels in the page address (?bridge=JSON), so one page serves a whole suite.
function installFakeBridge() {
  const raw = new URLSearchParams(location.search).get('bridge');
  if (raw === null) return;
  const config = JSON.parse(raw);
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

/**
 * Sets up, for the enclosing describe block, one server, one browser and one page with the
 * fake bridge. Only 127.0.0.1 may be loaded; any other request is aborted and recorded.
 */
export function suite() {
  const env = { console: [], pageErrors: [], foreign: [] };
  before(async () => {
    env.server = await startServer();
    env.browser = await launchBrowser();
    env.context = await env.browser.newContext({ viewport: { width: 1100, height: 600 }, serviceWorkers: 'block' });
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
  after(async () => {
    await env.browser?.close();
    await env.server?.close();
  });
  return env;
}

/** A depth-update payload with every member, overridable. */
export function depthFrame(overrides = {}) {
  return {
    bids: [],
    asks: [],
    spread: null,
    best_bid: null,
    best_ask: null,
    update_count: 0,
    pressure: 1,
    pressure_z: null,
    cumulative_delta: 0,
    upticks: 0,
    downticks: 0,
    ...overrides,
  };
}

/** A level with the given [name, size] pairs; total_size is their sum. */
export function level(price, pairs) {
  return { price, total_size: pairs.reduce((s, p) => s + p[1], 0), exchanges: pairs };
}

/** A frame of `levels` levels per side with `perLevel` exchanges each, around 100. */
export function bigFrame(levels, perLevel, seq = 0) {
  const names = ['NSDQ', 'ARCA', 'BATS', 'EDGX', 'IEX', 'NYSE', 'MEMX', ''];
  const side = (sign) =>
    Array.from({ length: levels }, (_, i) =>
      level(
        100 + sign * (0.01 + i * 0.01),
        Array.from({ length: perLevel }, (_, k) => [names[(i + k + seq) % names.length], 100 * (perLevel - k) + ((seq + i) % 7)]),
      ),
    );
  return depthFrame({
    bids: side(-1),
    asks: side(1),
    spread: 0.02,
    best_bid: 99.99,
    best_ask: 100.01,
    update_count: 1000 + seq,
    pressure: 1.02,
    pressure_z: 0.3,
    cumulative_delta: 1.5,
    upticks: 4,
    downticks: 2,
  });
}
