// The history view's scale, grouping and geometry: the size the colours reach their top at,
// eased over time; the cents a row holds; the rows' height and the row at the middle.
Quire.history.scale = (() => {
  'use strict';

  const EASE_MS = 300; // the scale eases towards its target over about a second

  const H = Quire.history;
  const s = H.state;
  const { isNum } = Quire.format;
  const { clamp, cents, rowOf } = H;

  let lastEase = 0;

  function retarget() {
    const sizes = [];
    let prev = null;
    for (const slot of s.slots) {
      if (slot.col === prev || slot.col.live === false) continue;
      prev = slot.col;
      for (const size of H.columns.cellsOf(slot.col).cells.values()) if (size > 0) sizes.push(size);
    }
    if (sizes.length === 0) return;
    sizes.sort((a, b) => a - b);
    s.target = sizes[Math.min(sizes.length - 1, Math.floor(sizes.length * 0.95))];
    if (s.scale <= 0) {
      s.scale = s.target;
      s.heatWhole = true;
    }
  }

  function ease(now) {
    if (s.target <= 0) return false;
    // At most one frame's step: after a quiet spell (no frame for seconds) a new target is
    // still eased towards, not jumped to.
    const dt = clamp(now - lastEase, 0, H.FRAME_MS);
    lastEase = now;
    s.scale += (s.target - s.scale) * (1 - Math.exp(-dt / EASE_MS));
    if (Math.abs(s.scale - s.target) / s.target < 0.01) s.scale = s.target;
    return s.scale !== s.target;
  }

  function plotRows() {
    return Math.ceil(s.el.heat.height / s.rowPx);
  }

  function rowY(row) {
    return Math.round(s.el.heat.height / 2 - (row - s.centre + 0.5) * s.rowPx);
  }

  function yRow(y) {
    return Math.floor((s.el.heat.height / 2 - y) / s.rowPx + s.centre + 0.5);
  }

  function newest() {
    for (let i = s.slots.length - 1; i >= 0; i--) if (!s.slots[i].repeat && s.slots[i].col.live !== false) return s.slots[i].col;
    return null;
  }

  // Keeps the best prices inside the heat; one about to leave it draws it again around them.
  function recentre() {
    const col = newest();
    if (!col || !isNum(col.bid ?? col.ask)) return;
    const mid = isNum(col.bid) && isNum(col.ask) ? (col.bid + col.ask) / 2 : col.bid ?? col.ask;
    const row = Math.round(cents(mid) / s.group);
    const reach = plotRows() / 2;
    if (Math.abs(row - s.centre) > reach * 0.9) {
      s.centre = row;
      s.heatWhole = true;
      s.overlayWhole = true;
      s.el.axisDirty = true;
    }
  }

  // The grouping whose rows let the band of known prices fill the height.
  function fitGroup() {
    if (!newest()) return;
    const saved = s.group;
    let g = H.GROUPS[H.GROUPS.length - 1];
    for (const candidate of H.GROUPS) {
      s.group = candidate;
      const b = band();
      if (b && b.hi - b.lo + 1 <= s.el.heat.height / H.MIN_ROW_PX) {
        g = candidate;
        break;
      }
    }
    s.group = g;
    const found = band();
    s.group = saved;
    if (!found) return;
    s.fitted++;
    setGroup(g, true);
  }

  // The rows of known prices over the live columns in view, at the current grouping.
  function band() {
    let lo = Infinity;
    let hi = -Infinity;
    let prev = null;
    for (const slot of s.slots) {
      if (slot.col === prev || slot.col.live === false) continue;
      prev = slot.col;
      // rows grow with prices: the extreme prices give the extreme rows
      const e = H.columns.extentOf(slot.col);
      lo = Math.min(lo, rowOf(e.bidLo, false), rowOf(e.askLo, true));
      hi = Math.max(hi, rowOf(e.bidHi, false), rowOf(e.askHi, true));
    }
    return hi >= lo ? { lo, hi } : null;
  }

  // A new grouping; when fitted, rows as tall as let the band fill the height, centred on it.
  function setGroup(g, fit) {
    const was = s.group;
    const wasRowPx = s.rowPx;
    const wasCentre = s.centre;
    s.group = g;
    for (const slot of s.slots) H.columns.cellsOf(slot.col);
    const b = fit ? band() : null;
    if (b) {
      s.rowPx = clamp(Math.floor(s.el.heat.height / (b.hi - b.lo + 1)), H.MIN_ROW_PX, H.MAX_ROW_PX);
      s.centre = Math.round((b.lo + b.hi) / 2);
      // A fit that lands where the picture already is leaves it be: only the new column is
      // drawn.
      if (g === was && s.rowPx === wasRowPx && s.centre === wasCentre && s.drawnScale > 0) return;
    } else {
      s.centre = Math.round((s.centre * was) / g);
      const col = newest();
      if (col && isNum(col.bid ?? col.ask)) {
        const mid = isNum(col.bid) && isNum(col.ask) ? (col.bid + col.ask) / 2 : col.bid ?? col.ask;
        s.centre = Math.round(cents(mid) / s.group);
      }
    }
    s.scale = 0;
    retarget();
    s.heatWhole = true;
    s.overlayWhole = true;
    s.overlayDirty = true;
    s.el.axisDirty = true;
    H.readout.showControls();
    H.frame.schedule();
  }

  function stepGroup(step) {
    const i = clamp(H.GROUPS.indexOf(s.group) + step, 0, H.GROUPS.length - 1);
    if (H.GROUPS[i] !== s.group) setGroup(H.GROUPS[i], false);
  }

  return { retarget, ease, rowY, yRow, recentre, fitGroup, stepGroup };
})();
