// A debug switch for latency measurements, off unless the shell sets it: the page writes to
// its console when it drew each marked size and its first book, and when its handler ran
// (wall-clock milliseconds). The gateway simulator marks sizes no market of its own shows
// (its --mark-rows and --mark-trades): uneven depth sizes from 1001 to 9999 and uneven print
// sizes from 601 to 999. The history view logs how long the history it asked for took to draw.
// Null while the switch is off.
Quire.marks = (() => {
  'use strict';

  if (window.__QUIRE_LATENCY_MARKS__ !== true) return null;

  const { isNum } = Quire.format;
  const uneven = (s, low, high) => isNum(s) && s > low && s < high && s % 100 !== 0;
  // The wall clock, which the simulator's log also reads.
  const now = () => (performance.timeOrigin + performance.now()).toFixed(3);
  // A page renders right after its animation frame callbacks, in the same task: a message
  // posted from one is handled once the frame is drawn. Each animation frame hands over the
  // lines of the handlers that ran before it.
  const drawn = [];
  let waiting = [];
  const channel = new MessageChannel();
  channel.port1.onmessage = () => {
    const at = now();
    for (const [line, handled] of drawn.shift()) {
      console.log('latency-mark ' + line + ' ' + at + ' ' + handled);
    }
  };
  function afterDraw(line) {
    if (waiting.length === 0) {
      requestAnimationFrame(() => {
        drawn.push(waiting);
        waiting = [];
        channel.port2.postMessage(null);
      });
    }
    waiting.push([line, now()]);
  }
  // When the page's load began and when its script runs, for the time from launch to book.
  console.log('latency-mark page-start ' + performance.timeOrigin.toFixed(3) + ' ' + now());
  let shown = new Set();
  let booked = false;
  return {
    depth(p) {
      const seen = new Set();
      for (const side of [p.bids || [], p.asks || []]) {
        for (const level of side) {
          for (const pair of level.exchanges || []) {
            const size = pair[1];
            if (!uneven(size, 1000, 10000)) continue;
            seen.add(size);
            if (!shown.has(size)) afterDraw('row ' + size);
          }
        }
      }
      shown = seen;
      if (!booked && (p.bids || []).length + (p.asks || []).length > 0) {
        booked = true;
        afterDraw('first-book 0');
      }
    },
    trade(t) {
      if (uneven(t.size, 600, 1000)) afterDraw('trade ' + t.size);
    },
  };
})();
