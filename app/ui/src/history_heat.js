// The history view's heat: one canvas of resting size by price and column, in a colour map
// from zero size to the scale, scrolled by whole columns.
Quire.history.heat = (() => {
  'use strict';

  const UNKNOWN = [14, 14, 14];
  const GAP = [58, 58, 58];
  const GAP_STRIPE = [84, 84, 84];
  const STOPS = [
    [0, [10, 18, 72]],
    [0.33, [0, 190, 230]],
    [0.66, [250, 225, 40]],
    [1, [225, 30, 30]],
  ];

  const H = Quire.history;
  const s = H.state;
  const { COL_PX, clamp } = H;

  // 256 colours of the map, from zero size to the scale and above.
  const palette = Array.from({ length: 256 }, (_, i) => {
    const t = i / 255;
    let stop = 1;
    while (stop < STOPS.length - 1 && STOPS[stop][0] < t) stop++;
    const [t0, c0] = STOPS[stop - 1];
    const [t1, c1] = STOPS[stop];
    const f = (t - t0) / (t1 - t0);
    return c0.map((v, j) => Math.round(v + (c1[j] - v) * f));
  });
  // A colour as the one word its opaque pixel is in an image's bytes, whatever the byte order.
  const wordOf = (c) => new Uint32Array(Uint8ClampedArray.of(c[0], c[1], c[2], 255).buffer)[0];
  const paletteWords = Uint32Array.from(palette, wordOf);
  const UNKNOWN_WORD = wordOf(UNKNOWN);
  const GAP_WORD = wordOf(GAP);
  const GAP_STRIPE_WORD = wordOf(GAP_STRIPE);

  // Pixels are written a whole word at a time into the image's bytes, and each row's colour
  // once for all the pixels it covers.
  function paintColumn(words, width, x0, col) {
    const h = s.el.heat.height;
    if (col.live === false) {
      for (let y = 0; y < h; y++) {
        const c = (y >> 2) % 2 ? GAP_STRIPE_WORD : GAP_WORD;
        for (let i = y * width + x0, end = i + COL_PX; i < end; i++) words[i] = c;
      }
      return;
    }
    H.columns.cellsOf(col);
    let row = NaN;
    let c = UNKNOWN_WORD;
    for (let y = 0; y < h; y++) {
      const r = H.scale.yRow(y);
      if (r !== row) {
        row = r;
        c = UNKNOWN_WORD;
        if (row >= col.lo && row <= col.hi) {
          const size = col.cells.get(row) || 0;
          c = paletteWords[clamp(Math.round((size / s.scale) * 255), 0, 255)];
        }
      }
      for (let i = y * width + x0, end = i + COL_PX; i < end; i++) words[i] = c;
    }
  }

  function drawWhole() {
    const ctx = s.el.heatCtx;
    const w = s.el.heat.width;
    const image = ctx.createImageData(w, s.el.heat.height);
    const words = new Uint32Array(image.data.buffer);
    words.fill(UNKNOWN_WORD);
    if (s.scale > 0) {
      for (let i = 0; i < s.slots.length; i++) paintColumn(words, w, w - (s.slots.length - i) * COL_PX, s.slots[i].col);
    }
    ctx.putImageData(image, 0, 0);
    s.drawnScale = s.scale;
    s.heatWhole = false;
  }

  function scroll(count) {
    const ctx = s.el.heatCtx;
    const w = s.el.heat.width;
    const h = s.el.heat.height;
    const n = Math.min(count, s.slots.length, Math.floor(w / COL_PX));
    const shift = n * COL_PX;
    if (shift < w) ctx.drawImage(s.el.heat, shift, 0, w - shift, h, 0, 0, w - shift, h);
    const image = ctx.createImageData(shift, h);
    const words = new Uint32Array(image.data.buffer);
    for (let j = 0; j < n; j++) paintColumn(words, shift, j * COL_PX, s.slots[s.slots.length - n + j].col);
    ctx.putImageData(image, w - shift, 0);
  }

  return { drawWhole, scroll };
})();
