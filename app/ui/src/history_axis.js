// The history view's price labels at the right of the heat.
Quire.history.axis = (() => {
  'use strict';

  const H = Quire.history;
  const s = H.state;

  function draw() {
    const ctx = s.el.axisCtx;
    const h = s.el.axis.height;
    ctx.clearRect(0, 0, s.el.axis.width, h);
    ctx.fillStyle = '#888';
    ctx.font = '10px monospace';
    ctx.textBaseline = 'middle';
    const every = Math.max(1, Math.ceil(18 / s.rowPx));
    for (let row = H.scale.yRow(h) - 1; row <= H.scale.yRow(0) + 1; row++) {
      if (row % every !== 0) continue;
      const y = H.scale.rowY(row) + s.rowPx / 2;
      if (y < 6 || y > h - 6) continue;
      ctx.fillText(H.priceOfRow(row).toFixed(2), 4, y);
    }
    s.el.axisDirty = false;
  }

  return { draw };
})();
