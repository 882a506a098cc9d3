// The history view's time axis under the chart: times of day (UTC) at round steps for the span,
// and under them the date where a day begins (or, with no day's start in view, the date of the
// first column at the left).
Quire.history.timeAxis = (() => {
  'use strict';

  const LABEL_GAP = 6; // pixels at least between two labels of a line
  const MINUTE_MS = 60000;

  const H = Quire.history;
  const s = H.state;
  const T = H.time;

  // Steps of seconds are labelled with their seconds, the whole minutes among them in full:
  // short labels, so that ten-second steps fit a narrow view.
  function labelOf(t, step) {
    if (step >= MINUTE_MS || t % MINUTE_MS === 0) return T.timeText(t, false);
    return ':' + T.timeText(t).slice(6);
  }

  function draw() {
    const canvas = s.el.times;
    const ctx = s.el.timesCtx;
    const w = canvas.width;
    const h = canvas.height;
    ctx.clearRect(0, 0, w, h);
    s.timesDirty = false;
    const last = s.slots[s.slots.length - 1];
    if (!last || s.columnMs <= 0) return;
    const end = last.k * s.columnMs;
    const start = end - (w / H.COL_PX) * s.columnMs;
    const xOf = (t) => w - ((end - t) / s.columnMs) * H.COL_PX;
    const step = T.stepFor(s.span);
    ctx.font = '10px monospace';
    ctx.textBaseline = 'middle';
    ctx.textAlign = 'center';
    let timeRight = -Infinity;
    let dateRight = -Infinity;
    let dated = false;
    for (let t = Math.ceil(start / step) * step; t <= end; t += step) {
      const x = Math.round(xOf(t)) + 0.5;
      const day = T.startsDay(t);
      ctx.strokeStyle = day ? '#bbb' : '#444';
      ctx.beginPath();
      ctx.moveTo(x, 0);
      ctx.lineTo(x, day ? h : 4);
      ctx.stroke();
      const text = labelOf(t, step);
      const half = ctx.measureText(text).width / 2;
      if (x - half >= Math.max(0, timeRight + LABEL_GAP) && x + half <= w) {
        ctx.fillStyle = '#888';
        ctx.fillText(text, x, 10);
        timeRight = x + half;
      }
      if (day) {
        const date = T.dateText(t);
        const dHalf = ctx.measureText(date).width / 2;
        const dx = Math.min(Math.max(x, dHalf), w - dHalf);
        if (dx - dHalf >= dateRight + LABEL_GAP) {
          ctx.fillStyle = '#ccc';
          ctx.fillText(date, dx, 20);
          dateRight = dx + dHalf;
          dated = true;
        }
      }
    }
    if (!dated) {
      ctx.textAlign = 'left';
      ctx.fillStyle = '#ccc';
      ctx.fillText(T.dateText(start), 2, 20);
    }
  }

  return { draw };
})();
