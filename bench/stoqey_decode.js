// The stream that bench_tws decodes, fed through @stoqey/ib's own framing (Socket.onData) and
// decoder in 64 KiB reads, timed the same way: median of 9 runs, messages/s and MB/s. Rates
// use the process's CPU time, as Google Benchmark's do, so that a busy machine does not skew the
// ratio; the wall-clock median is printed beside them.
//
//   build/bin/bench_tws --write-stream=/tmp
//   node bench/stoqey_decode.js /tmp/tws_depth_stream.bin [/tmp/tws_mixed_stream.bin ...]
'use strict';

const fs = require('fs');
const path = require('path');
const { Socket } = require('@stoqey/ib/dist/core/io/socket');
const { Decoder } = require('@stoqey/ib/dist/core/io/decoder');

const kServerVersion = 176;
const kReadSize = 64 * 1024;
const kRuns = 9;

// A stand-in for the library's Controller: it hands framed tokens to the decoder and counts
// what the decoder emits, as the real controller would forward it to listeners.
function makePipeline() {
  const counts = { updateMktDepthL2: 0, tickByTickAllLast: 0, error: 0, other: 0 };
  const callbacks = {
    serverVersion: kServerVersion,
    emitEvent(name) {
      if (name in counts) counts[name] += 1;
      else if (name !== 'received') counts.other += 1;
    },
    emitError() { counts.error += 1; },
    emitInfo() { counts.other += 1; },
  };
  const decoder = new Decoder(callbacks);
  const controller = {
    ...callbacks,
    onMessage(tokens) { decoder.enqueueMessage(tokens); },
    processIngressQueue() { decoder.process(); },
  };
  const socket = new Socket(controller, {});
  socket.neverReceived = false;  // the server hello has been read already
  return { socket, counts };
}

function decodeOnce(bytes) {
  const { socket, counts } = makePipeline();
  for (let at = 0; at < bytes.length; at += kReadSize) {
    socket.onData(bytes.subarray(at, at + kReadSize));
  }
  return counts;
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

for (const file of process.argv.slice(2)) {
  const bytes = fs.readFileSync(file);
  const counts = decodeOnce(bytes);  // warm-up, and the message count
  const messages = counts.updateMktDepthL2 + counts.tickByTickAllLast;
  if (counts.error !== 0 || counts.other !== 0) {
    console.error(`${file}: ${counts.error} errors, ${counts.other} unexpected events`);
    process.exitCode = 1;
  }
  const cpu = [];
  const wall = [];
  for (let i = 0; i < kRuns; i += 1) {
    const wallStart = process.hrtime.bigint();
    const cpuStart = process.cpuUsage();
    decodeOnce(bytes);
    const used = process.cpuUsage(cpuStart);
    wall.push(Number(process.hrtime.bigint() - wallStart) / 1e9);
    cpu.push((used.user + used.system) / 1e6);
  }
  const s = median(cpu);
  console.log(
    `${path.basename(file)}: ${messages} messages, ${(bytes.length / 1e6).toFixed(2)} MB, ` +
      `median CPU ${(s * 1e3).toFixed(1)} ms (wall ${(median(wall) * 1e3).toFixed(1)} ms): ` +
      `${(messages / s / 1e6).toFixed(3)} M messages/s, ${(bytes.length / s / 1e6).toFixed(1)} MB/s`);
}
