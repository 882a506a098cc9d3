// The history view's strip under the heat: the trade delta of each column as a line, and its
// newest value.
Quire.history.delta = (() => {
  'use strict';

  const H = Quire.history;
  const s = H.state;
  const { isNum } = Quire.format;
  const { showText } = Quire.dom;

  function draw() {
    const ctx = s.el.deltaCtx;
    const w = s.el.delta.width;
    const h = s.el.delta.height;
    ctx.clearRect(0, 0, w, h);
    let lo = Infinity;
    let hi = -Infinity;
    for (const slot of s.slots) {
      if (isNum(slot.col.delta)) {
        lo = Math.min(lo, slot.col.delta);
        hi = Math.max(hi, slot.col.delta);
      }
    }
    if (lo > hi) return;
    lo = Math.min(lo, 0);
    hi = Math.max(hi, 0);
    const range = hi - lo || 1;
    const yOf = (v) => Math.round(h - 3 - ((v - lo) / range) * (h - 6)) + 0.5;
    ctx.strokeStyle = '#2a2a2a';
    ctx.beginPath();
    ctx.moveTo(0, yOf(0));
    ctx.lineTo(w, yOf(0));
    ctx.stroke();
    ctx.strokeStyle = '#c8902a';
    ctx.beginPath();
    const x0 = w - s.slots.length * H.COL_PX;
    let pen = false;
    for (let i = 0; i < s.slots.length; i++) {
      const v = s.slots[i].col.delta;
      if (!isNum(v)) {
        pen = false;
        continue;
      }
      const x = x0 + i * H.COL_PX + H.COL_PX / 2;
      if (pen) ctx.lineTo(x, yOf(v));
      else ctx.moveTo(x, yOf(v));
      pen = true;
    }
    ctx.stroke();
    const last = s.slots.length ? s.slots[s.slots.length - 1].col.delta : null;
    showText(s.el.deltaValue, isNum(last) ? (last >= 0 ? '+' : '') + last : '--');
  }

  return { draw };
})();
