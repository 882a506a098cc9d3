// quire-gateway-sim as a child process on 127.0.0.1 for the node tests: its log lines, a wait
// for a line, and the port from its "listening on" line.

import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';

export const SIM = process.env.QUIRE_SIM_BINARY;

export function startSim(args) {
  const proc = spawn(SIM, ['--listen', '127.0.0.1', '--port', '0', ...args], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const lines = [];
  const waiters = [];
  createInterface({ input: proc.stdout }).on('line', (line) => {
    lines.push(line);
    for (const w of [...waiters]) {
      if (w.match(line)) {
        waiters.splice(waiters.indexOf(w), 1);
        w.resolve(line);
      }
    }
  });
  const waitFor = (match) =>
    new Promise((resolve) => {
      const seen = lines.find(match);
      if (seen !== undefined) resolve(seen);
      else waiters.push({ match, resolve });
    });
  const port = waitFor((l) => l.startsWith('listening on 127.0.0.1:')).then((l) =>
    Number(l.slice('listening on 127.0.0.1:'.length)),
  );
  const exited = new Promise((resolve) => proc.on('exit', resolve));
  return { proc, lines, waitFor, port, exited, stop: () => proc.kill('SIGTERM') };
}
