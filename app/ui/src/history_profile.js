// The history view's volume profile beside the price labels: the volume traded at each row
// over the columns in view, as bars of the bought, the sold and the volume between, with the
// row of the most volume (the point of control) marked. It is drawn again only when the
// columns in view, their rows or the rows' place change.
Quire.history.profile = (() => {
  'use strict';

  const BOUGHT = '#00c850';
  const SOLD = '#dc3232';
  const BETWEEN = '#787878';
  const CONTROL = '#fae128';
  const MARK_PX = 3; // the point of control's mark at the bars' end

  const H = Quire.history;
  const s = H.state;

  // What the bars on screen show, for the readout.
  let shown = { rows: new Map(), control: null };

  // Volume by row over the columns in view, in the rows the prints' circles sit in; the point
  // of control is the row of the most volume, the lowest of rows that tie.
  function sum() {
    const rows = new Map();
    for (const slot of s.slots) {
      if (slot.repeat || slot.col.live === false) continue;
      for (const { row, side, size } of H.columns.cellsOf(slot.col).marks) {
        let r = rows.get(row);
        if (!r) rows.set(row, (r = { bought: 0, sold: 0, between: 0 }));
        if (side > 0) r.bought += size;
        else if (side < 0) r.sold += size;
        else r.between += size;
      }
    }
    let control = null;
    let most = 0;
    for (const [row, r] of rows) {
      const total = r.bought + r.sold + r.between;
      if (total > most || (total === most && control !== null && row < control)) {
        most = total;
        control = row;
      }
    }
    return { rows, control, most };
  }

  function draw() {
    const canvas = s.el.profile;
    const ctx = s.el.profileCtx;
    const w = canvas.width;
    const h = canvas.height;
    ctx.clearRect(0, 0, w, h);
    const { rows, control, most } = sum();
    shown = { rows, control };
    s.profileDirty = false;
    if (most <= 0) return;
    const reach = w - MARK_PX - 1;
    const gap = s.rowPx >= 4 ? 1 : 0;
    for (const [row, r] of rows) {
      const y = H.scale.rowY(row);
      if (y + s.rowPx <= 0 || y >= h) continue;
      // each part ends where the running total ends, so that the parts add up to the bar
      let total = 0;
      let x = 0;
      for (const [size, colour] of [[r.bought, BOUGHT], [r.sold, SOLD], [r.between, BETWEEN]]) {
        total += size;
        const to = Math.round((total / most) * reach);
        if (to > x) {
          ctx.fillStyle = colour;
          ctx.fillRect(x, y, to - x, s.rowPx - gap);
          x = to;
        }
      }
      if (row === control) {
        ctx.fillStyle = CONTROL;
        ctx.fillRect(w - MARK_PX, y, MARK_PX, s.rowPx - gap);
      }
    }
  }

  // The numbers of a row as its bar shows them.
  function at(row) {
    const r = shown.rows.get(row) || { bought: 0, sold: 0, between: 0 };
    return { ...r, control: row === shown.control };
  }

  return { draw, at };
})();
