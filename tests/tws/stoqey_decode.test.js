// An independent decoder on our encoder's bytes: the streams that bench_tws writes (depth rows,
// trades, and one of each reply kind at server version 176) go through @stoqey/ib's own framing
// and decoder, which reports any missing or surplus field; every message it reads must carry
// the values our decoder read from the same bytes.
//
//   QUIRE_BENCH_TWS=build/bin/bench_tws node --test tests/tws/stoqey_decode.test.js
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawnSync } = require('child_process');
const { Socket } = require('@stoqey/ib/dist/core/io/socket');
const { Decoder } = require('@stoqey/ib/dist/core/io/decoder');

const kServerVersion = 176;

// Our JSON shape for each event the library emits.
function shape(name, args) {
  switch (name) {
    case 'updateMktDepthL2': {
      const [ticker, position, marketMaker, operation, side, price, size, smart] = args;
      return { kind: 'L2', ticker, position, market_maker: marketMaker, operation, side, price,
               size, smart };
    }
    case 'updateMktDepth': {
      const [ticker, position, operation, side, price, size] = args;
      return { kind: 'L1', ticker, position, operation, side, price, size };
    }
    case 'tickByTickAllLast': {
      const [req, type, time, price, size, attribs, exchange, special] = args;
      const mask = (attribs.pastLimit ? 1 : 0) | (attribs.unreported ? 2 : 0);
      return { kind: 'trade', req, type, time: Number(time), price, size, mask, exchange,
               special };
    }
    case 'nextValidId':
      return { kind: 'nextValidId', order_id: args[0] };
    case 'managedAccounts':
      return { kind: 'managedAccounts', accounts: args[0] };
    case 'contractDetailsEnd':
      return { kind: 'contractDataEnd', req: args[0] };
    case 'contractDetails': {
      const [req, d] = args;
      return { kind: 'contractData', req, symbol: d.contract.symbol, con_id: d.contract.conId,
               min_tick: d.minTick, valid_exchanges: d.validExchanges, long_name: d.longName,
               industry: d.industry, category: d.category,
               primary_exchange: d.contract.primaryExch, stock_type: d.stockType,
               market_rule_ids: d.marketRuleIds, min_size: d.minSize };
    }
    case 'info':  // notices with id -1
      return { kind: 'error', id: -1, code: args[1], message: args[0] };
    case 'error':
      return { kind: 'error', id: args[2], code: args[1], message: args[0].message };
    default:
      return { kind: `unexpected ${name}`, args };
  }
}

function decodeWithStoqey(bytes) {
  const events = [];
  const callbacks = {
    serverVersion: kServerVersion,
    emitEvent(name, ...args) {
      if (name !== 'received') events.push(shape(name, args));
    },
    emitError(message, code, reqId) {
      events.push(shape('error', [new Error(message), code, reqId]));
    },
    emitInfo(message, code) { events.push(shape('info', [message, code])); },
  };
  const decoder = new Decoder(callbacks);
  const socket = new Socket({
    ...callbacks,
    onMessage(tokens) { decoder.enqueueMessage(tokens); },
    processIngressQueue() { decoder.process(); },
  }, {});
  socket.neverReceived = false;  // past the server hello
  for (let at = 0; at < bytes.length; at += 65536) socket.onData(bytes.subarray(at, at + 65536));
  return events;
}

// Our side writes Decimal texts as strings; the library reads them as numbers.
function comparable(ours) {
  return ours.kind === 'contractData' ? { ...ours, min_size: Number(ours.min_size) } : ours;
}

const benchTws = process.env.QUIRE_BENCH_TWS;

test('our encoded streams decode identically in @stoqey/ib', { skip: !benchTws }, () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quire-tws-'));
  try {
    const run = spawnSync(benchTws, [`--write-stream=${dir}`], { encoding: 'utf8' });
    assert.equal(run.status, 0, run.stderr);
    for (const name of ['tws_replies_stream', 'tws_mixed_stream']) {
      const bytes = fs.readFileSync(path.join(dir, `${name}.bin`));
      const ours = fs.readFileSync(path.join(dir, `${name}.jsonl`), 'utf8')
        .split('\n').filter(Boolean).map((line) => comparable(JSON.parse(line)));
      const theirs = decodeWithStoqey(bytes);
      assert.equal(theirs.length, ours.length, `${name}: message count`);
      for (let i = 0; i < ours.length; i += 1) {
        assert.deepStrictEqual(theirs[i], ours[i], `${name}: message ${i}`);
      }
    }
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
