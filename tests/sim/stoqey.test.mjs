// An independent TWS client (@stoqey/ib) against quire-gateway-sim on 127.0.0.1: every
// message the simulator sends must decode with no decoder complaint, and the simulator must
// read the same request fields from that client as from our own encoder.
//
// Run: QUIRE_SIM_BINARY=build/bin/quire-gateway-sim QUIRE_SIM_PEER=.../sim_request_peer \
//      node --test tests/sim/stoqey.test.mjs

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import ib from '@stoqey/ib';
import { startSim } from './sim_child.mjs';

const { IBApi, EventName, SecType } = ib;
const PEER = process.env.QUIRE_SIM_PEER;

const stock = (symbol) => ({ symbol, secType: SecType.STK, exchange: 'SMART', currency: 'USD' });

// Codes the simulator sends on purpose in these runs; anything else, and above all a decoder
// complaint (505, "Decoding error", "Underrun"), fails the test.
const EXPECTED_CODES = new Set([200, 2152, 317, 10092]);

function watchErrors(api) {
  const problems = [];
  const seen = [];
  api.on(EventName.error, (err, code, reqId) => {
    const text = String(err?.message ?? err);
    seen.push({ code, reqId, text });
    if (!EXPECTED_CODES.has(code) || /Decoding error|Underrun|unprocessed|No parser/.test(text)) {
      problems.push(`${code} (id ${reqId}): ${text}`);
    }
  });
  api.on(EventName.info, (message, code) => {
    if (![2104, 2106, 2158].includes(code)) problems.push(`info ${code}: ${message}`);
  });
  return { problems, seen };
}

for (const version of [176, 164, 163, 150]) {
  test(`stoqey decodes everything the simulator sends at server version ${version}`, async () => {
    const sim = startSim([
      '--server-version', String(version), '--seed', '9', '--rate', '3000',
      '--trade-rate', '200', '--reset-every', '400', '--error-every', '333', '--shift',
    ]);
    const port = await sim.port;
    const api = new IBApi({ host: '127.0.0.1', port });
    const { problems, seen } = watchErrors(api);
    const details = new Map();
    const ended = new Set();
    let depthRows = 0;
    let prints = 0;
    const done = new Promise((resolve) => {
      const check = () => {
        if (depthRows >= 1500 && prints >= 20 && ended.has(104)) resolve();
      };
      api.on(EventName.contractDetails, (reqId, d) => {
        const list = details.get(reqId) ?? [];
        list.push(d);
        details.set(reqId, list);
      });
      api.on(EventName.contractDetailsEnd, (reqId) => {
        ended.add(reqId);
        check();
      });
      api.on(EventName.updateMktDepthL2, (reqId, position, mm, op, side, price, size, smart) => {
        assert.equal(reqId, 202);
        assert.ok(position >= 0 && position < 10);
        assert.ok([0, 1, 2].includes(op) && [0, 1].includes(side));
        assert.ok(mm.length > 0 && price > 0 && size > 0);
        assert.equal(smart, true);
        depthRows++;
        check();
      });
      api.on(EventName.tickByTickAllLast, (reqId, tickType, time, price, size, attrib, exch, cond) => {
        assert.equal(reqId, 303);
        assert.equal(tickType, 2);
        assert.ok(Number(time) > 1700000000);
        assert.ok(price > 0 && size > 0 && exch.length > 0);
        assert.equal(cond, '');
        prints++;
        check();
      });
    });
    api.once(EventName.nextValidId, () => {
      api.reqContractDetails(101, stock('AAPL'));
      api.reqContractDetails(102, stock('BP'));
      api.reqContractDetails(103, stock('ZZZZ'));
      api.reqMktDepth(202, stock('AAPL'), 10, true);
      api.reqTickByTickData(303, stock('AAPL'), 'AllLast', 0, false);
      api.reqContractDetails(104, stock('SPY'));
    });
    api.connect(5);
    await done;
    api.cancelMktDepth(202, true);
    api.cancelTickByTickData(303);
    await sim.waitFor((l) => l.includes('cancelMktDepth id 202'));
    await sim.waitFor((l) => l.includes('cancelTickByTickData id 303'));
    api.disconnect();
    sim.stop();

    assert.deepEqual(problems, []);
    const aapl = details.get(101);
    assert.equal(aapl.length, 1);
    assert.ok(ended.has(101) && ended.has(102) && !ended.has(103));
    assert.equal(aapl[0].longName, 'APPLE INC');
    assert.equal(aapl[0].industry, 'Technology');
    assert.equal(aapl[0].category, 'Computers');
    assert.equal(aapl[0].contract.conId, 265598);
    const bp = details.get(102);
    assert.deepEqual(bp.map((d) => d.longName), ['BP PLC-SPONS ADR', 'BP PLC']);
    assert.deepEqual(details.get(104).map((d) => [d.industry, d.category]), [['', '']]);
    assert.equal(details.get(103), undefined);
    assert.ok(seen.some((e) => e.code === 200 && e.reqId === 103));
    assert.ok(seen.some((e) => e.code === 2152 && e.reqId === 202));
    assert.ok(seen.some((e) => e.code === 317 && e.reqId === 202));
    assert.ok(seen.some((e) => e.code === 10092 && e.reqId === 202));
  });
}

test('the simulator reads the same request fields from stoqey and from our encoder', async () => {
  // Both clients ask for AAPL's trades at once: the 15 s rule is not what this compares.
  const sim = startSim([
    '--log-requests', '--rate', '100', '--trade-rate', '10', '--tick-by-tick-interval', '0',
  ]);
  const port = await sim.port;
  const api = new IBApi({ host: '127.0.0.1', port });
  const { problems } = watchErrors(api);
  const finished = new Promise((resolve) => {
    api.on(EventName.contractDetailsEnd, (reqId) => reqId === 1004 && resolve());
  });
  api.once(EventName.nextValidId, () => {
    const aapl = stock('AAPL');
    api.reqContractDetails(1001, aapl);
    api.reqMktDepth(1002, aapl, 10, true);
    api.reqTickByTickData(1003, aapl, 'AllLast', 0, false);
    api.cancelMktDepth(1002, true);
    api.cancelTickByTickData(1003);
    api.reqContractDetails(1004, aapl);
  });
  api.connect(21);
  await finished;
  api.disconnect();
  await promisify(execFile)(PEER, [String(port), '22']);
  sim.stop();
  assert.deepEqual(problems, []);

  // "conn N: request {...}" lines, grouped by connection.
  const byConn = new Map();
  for (const line of sim.lines) {
    const m = /^conn (\d+): request (\{.*\})$/.exec(line);
    if (!m) continue;
    const list = byConn.get(m[1]) ?? [];
    list.push(JSON.parse(m[2]));
    byConn.set(m[1], list);
  }
  const [theirs, ours] = [...byConn.values()];
  assert.equal(theirs.length, 7);
  // The client ids differ on purpose (both connections may overlap); all else must match.
  assert.equal(theirs[0].client_id, 21);
  assert.equal(ours[0].client_id, 22);
  theirs[0].client_id = ours[0].client_id;
  assert.deepEqual(theirs, ours);
  assert.deepEqual(theirs.map((r) => r.type), [
    'startApi', 'reqContractDetails', 'reqMktDepth', 'reqTickByTickData', 'cancelMktDepth',
    'cancelTickByTickData', 'reqContractDetails',
  ]);
});
