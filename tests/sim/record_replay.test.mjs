// An independent TWS client (@stoqey/ib) through the recording proxy and then on the replay of
// what was recorded, all on 127.0.0.1: the proxy must be invisible to it, and the replay must
// give it the same contract details, depth rows and trades in the same order.
//
// Run: QUIRE_SIM_BINARY=build/bin/quire-gateway-sim node --test tests/sim/record_replay.test.mjs

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import ib from '@stoqey/ib';
import { startSim } from './sim_child.mjs';

const { IBApi, EventName, SecType } = ib;
const stock = (symbol) => ({ symbol, secType: SecType.STK, exchange: 'SMART', currency: 'USD' });
const ROWS = 600;
const PRINTS = 30;

// Asks for AAPL's details, depth and trades (ids base+1..3) and ZZZZ's details (base+4);
// resolves with what arrived, the ids left out, once ROWS rows and PRINTS trades came.
async function session(port, clientId, base) {
  const api = new IBApi({ host: '127.0.0.1', port });
  const got = { details: [], depth: [], trades: [], errors: [], problems: [] };
  api.on(EventName.error, (err, code, reqId) => {
    const text = String(err?.message ?? err);
    if (code === 2152 && reqId === base + 2) got.depth.push(['notice', code]);
    else if (code === 200 && reqId === base + 4) got.errors.push(code);
    else got.problems.push(`${code} (id ${reqId}): ${text}`);
  });
  api.on(EventName.info, (message, code) => {
    if (![2104, 2106, 2158].includes(code)) got.problems.push(`info ${code}: ${message}`);
  });
  const done = new Promise((resolve) => {
    let ended = false;
    const check = () => {
      const rows = got.depth.filter((d) => d[0] === 'row').length;
      if (ended && rows >= ROWS && got.trades.length >= PRINTS && got.errors.length) resolve();
    };
    api.on(EventName.contractDetails, (reqId, d) => {
      assert.equal(reqId, base + 1);
      got.details.push(d);
    });
    api.on(EventName.contractDetailsEnd, (reqId) => {
      assert.equal(reqId, base + 1);
      ended = true;
      check();
    });
    api.on(EventName.updateMktDepthL2, (reqId, ...row) => {
      assert.equal(reqId, base + 2);
      got.depth.push(['row', ...row]);
      check();
    });
    api.on(EventName.tickByTickAllLast, (reqId, ...print) => {
      assert.equal(reqId, base + 3);
      got.trades.push(print);
      check();
    });
    api.on(EventName.error, check);
  });
  api.once(EventName.nextValidId, () => {
    api.reqContractDetails(base + 1, stock('AAPL'));
    api.reqMktDepth(base + 2, stock('AAPL'), 10, true);
    api.reqTickByTickData(base + 3, stock('AAPL'), 'AllLast', 0, false);
    api.reqContractDetails(base + 4, stock('ZZZZ'));
  });
  api.connect(clientId);
  await done;
  api.cancelMktDepth(base + 2, true);
  api.cancelTickByTickData(base + 3);
  return { api, got };
}

test('stoqey through the recording proxy, then on the replay of the recording', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'quire-rec-'));
  const file = join(dir, 'stoqey.rec');
  const upstream = startSim(['--seed', '21', '--rate', '400', '--trade-rate', '40']);
  const proxy = startSim(['--upstream', `127.0.0.1:${await upstream.port}`, '--record', file]);
  try {
    const live = await session(await proxy.port, 5, 100);
    await upstream.waitFor((l) => l.includes('cancelTickByTickData id 103'));
    live.api.disconnect();
    await proxy.waitFor((l) => /^conn 1: closed/.test(l));
    assert.deepEqual(live.got.problems, []);
    assert.equal(live.got.details.length, 1);
    assert.equal(live.got.details[0].longName, 'APPLE INC');

    for (const speed of ['0', '1']) {
      const replay = startSim(['--replay', file, '--speed', speed]);
      const again = await session(await replay.port, 6, 200);
      again.api.disconnect();
      replay.stop();
      await replay.exited;
      assert.deepEqual(again.got.problems, [], `speed ${speed}`);
      assert.deepEqual(again.got.details, live.got.details, `speed ${speed}`);
      const n = live.got.depth.filter((d) => d[0] === 'row').length;
      assert.ok(n >= ROWS);
      // Both read at least ROWS rows; compare what both have.
      const common = Math.min(again.got.depth.length, live.got.depth.length);
      assert.ok(common > ROWS);
      assert.deepEqual(again.got.depth.slice(0, common), live.got.depth.slice(0, common));
      const prints = Math.min(again.got.trades.length, live.got.trades.length);
      assert.ok(prints >= PRINTS);
      assert.deepEqual(again.got.trades.slice(0, prints), live.got.trades.slice(0, prints));
      assert.deepEqual(again.got.errors, [200]);
    }
  } finally {
    proxy.stop();
    upstream.stop();
    await Promise.all([proxy.exited, upstream.exited]);
    rmSync(dir, { recursive: true, force: true });
  }
});
