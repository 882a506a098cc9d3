// The page's static server on 127.0.0.1, headless Chromium, and depth frames to feed the page.
// Shared by the page tests and the page benchmark; free of node:test so a plain script can use it.
import http from 'node:http';
import fs from 'node:fs/promises';
import { readdirSync, statSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
const SOURCE_DIR = path.resolve(here, '../../app/ui');

// The page as the program serves it: the build joins the script from app/ui/src
// (app/ui/page.cmake) and puts it beside the page and its stylesheet. CTest names the folder;
// by hand it is the one scripts/build.sh builds.
export const PAGE_DIR = path.resolve(process.env.QUIRE_PAGE_DIR || path.resolve(here, '../../build/page'));

// A page older than its sources would test what no longer is.
function checkPageBuilt(root) {
  const built = (name) => {
    try {
      return statSync(path.join(root, name)).mtimeMs;
    } catch {
      throw new Error(`${path.join(root, name)} is missing: build the page first (scripts/build.sh quire_page)`);
    }
  };
  const script = built('main.js');
  const sources = [
    ...readdirSync(path.join(SOURCE_DIR, 'src')).map((f) => ['main.js', path.join(SOURCE_DIR, 'src', f)]),
    ['index.html', path.join(SOURCE_DIR, 'index.html')],
    ['styles.css', path.join(SOURCE_DIR, 'styles.css')],
  ];
  for (const [name, source] of sources) {
    const at = name === 'main.js' ? script : built(name);
    if (statSync(source).mtimeMs > at) {
      throw new Error(`${path.join(root, name)} is older than ${source}: build the page again (scripts/build.sh quire_page)`);
    }
  }
}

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

/** Serves the files of the page as built (nothing else) on 127.0.0.1 at a free port. */
export async function startServer(root = PAGE_DIR) {
  if (root === PAGE_DIR) checkPageBuilt(root);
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
