// The history view's marks on the canvas over the heat: the best bid and ask as lines, and the
// prints as circles, ringed for a big print.
Quire.history.marks = (() => {
  'use strict';

  const H = Quire.history;
  const s = H.state;
  const { isNum } = Quire.format;
  const { COL_PX, clamp, rowOf } = H;
  // How far a column's marks reach beside it: the largest circle with its ring and the
  // lines' black edge, with room to spare.
  const MARK_REACH = H.MAX_RADIUS + 8;

  function drawWhole() {
    s.el.overlayCtx.clearRect(0, 0, s.el.overlay.width, s.el.overlay.height);
    drawMarks(s.el.overlayCtx, 0);
    s.overlayWhole = false;
  }

  // The picture moves left by the new columns; then the strip at the right that their marks,
  // and the marks cut off at the edge before, can reach is drawn again from every column that
  // reaches into it, in the order a whole drawing takes, so it is the same picture.
  function scroll(count) {
    const ctx = s.el.overlayCtx;
    const w = s.el.overlay.width;
    const h = s.el.overlay.height;
    const shift = Math.min(count, s.slots.length) * COL_PX;
    const strip = shift + MARK_REACH;
    if (strip >= w) {
      drawWhole();
      return;
    }
    // A canvas drawn onto itself is not a copy in every engine; the moved picture goes
    // through a second one, onto cleared pixels, so nothing is blended twice.
    if (!s.el.overlayCopy) s.el.overlayCopy = document.createElement('canvas');
    const copy = s.el.overlayCopy;
    if (copy.width !== w || copy.height !== h) {
      copy.width = w;
      copy.height = h;
    }
    const copyCtx = copy.getContext('2d');
    copyCtx.clearRect(0, 0, w, h);
    copyCtx.drawImage(s.el.overlay, shift, 0, w - shift, h, 0, 0, w - shift, h);
    ctx.clearRect(0, 0, w, h);
    ctx.drawImage(copy, 0, 0, w - shift, h, 0, 0, w - shift, h);
    ctx.clearRect(w - strip, 0, strip, h);
    ctx.save();
    ctx.beginPath();
    ctx.rect(w - strip, 0, strip, h);
    ctx.clip();
    const x0 = w - s.slots.length * COL_PX;
    drawMarks(ctx, clamp(Math.floor((w - strip - MARK_REACH - x0) / COL_PX) - 1, 0, s.slots.length));
    ctx.restore();
  }

  // The best bid and ask from column `from` on, then its trades: lines under circles.
  function drawMarks(ctx, from) {
    const w = s.el.overlay.width;
    const x0 = w - s.slots.length * COL_PX;
    // best bid and ask
    for (const [key, colour, up] of [['bid', '#00c850', false], ['ask', '#dc3232', true]]) {
      ctx.beginPath();
      let pen = false;
      for (let i = from; i < s.slots.length; i++) {
        const col = s.slots[i].col;
        const price = col.live === false ? null : col[key];
        if (!isNum(price)) {
          pen = false;
          continue;
        }
        const y = Math.floor(H.scale.rowY(rowOf(price, up)) + s.rowPx / 2) + 0.5;
        const x = x0 + i * COL_PX;
        if (pen) ctx.lineTo(x, y);
        else ctx.moveTo(x, y);
        ctx.lineTo(x + COL_PX, y);
        pen = true;
      }
      ctx.strokeStyle = '#000000';
      ctx.lineWidth = 3;
      ctx.stroke();
      ctx.strokeStyle = colour;
      ctx.lineWidth = 1;
      ctx.stroke();
    }
    // trades
    for (let i = from; i < s.slots.length; i++) {
      const slot = s.slots[i];
      if (slot.repeat) continue;
      for (const { row, side, size, ring } of H.columns.cellsOf(slot.col).marks) {
        const x = x0 + i * COL_PX + COL_PX / 2;
        const y = H.scale.rowY(row) + s.rowPx / 2;
        const r = clamp(0.24 * Math.sqrt(size), 1.5, H.MAX_RADIUS);
        ctx.beginPath();
        ctx.arc(x, y, r, 0, 2 * Math.PI);
        ctx.fillStyle = side > 0 ? 'rgba(0, 200, 80, 0.8)' : side < 0 ? 'rgba(220, 50, 50, 0.8)' : 'rgba(160, 160, 160, 0.8)';
        ctx.fill();
        if (ring) {
          ctx.beginPath();
          ctx.arc(x, y, r + 3, 0, 2 * Math.PI);
          ctx.strokeStyle = '#ffffff';
          ctx.lineWidth = 2;
          ctx.stroke();
        }
      }
    }
  }

  return { drawWhole, scroll };
})();
