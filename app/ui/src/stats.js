// The statistics bar: pressure, its z-score, the cumulative delta and the ticks of the best bid.
Quire.stats = (() => {
  'use strict';

  const { isNum, signed } = Quire.format;
  const { $, showText, enter } = Quire.dom;

  const statsBar = $('stats-bar');
  const statPressure = $('stat-pressure');
  const statZscore = $('stat-zscore');
  const statDelta = $('stat-delta');
  const statTicks = $('stat-ticks');

  // The statistics change with every frame. Held at the height it has and contained, the bar
  // lays out and repaints only itself; otherwise each change lays out the whole main area
  // again and repaints all of it, ladder and tape included. The height is measured again
  // whenever it is shown and whenever a figure's height changes (a narrow window or a wide
  // figure wraps the ticks onto a second line), so the bar is always as tall as it needs.
  function hold() {
    statsBar.style.removeProperty('height');
    statsBar.style.removeProperty('contain');
    const height = statsBar.getBoundingClientRect().height;
    if (!(height > 0)) return; // hidden: held once shown
    statsBar.style.height = height + 'px';
    statsBar.style.contain = 'strict';
  }

  function show(visible) {
    statsBar.style.display = visible ? 'flex' : 'none';
    if (visible) hold();
  }

  // Told after a layout, before the frame is painted; only a changed height matters (the
  // widths change with most frames).
  const figureHeights = new Map();
  const figureWatch = new ResizeObserver((entries) => {
    let changed = false;
    for (const entry of entries) {
      const height = entry.contentRect.height;
      if (figureHeights.get(entry.target) !== height) {
        figureHeights.set(entry.target, height);
        changed = true;
      }
    }
    if (changed && statsBar.style.display !== 'none') hold();
  });

  // Held from the start, and measured again whenever a figure's height changes.
  function watch() {
    hold();
    for (const figure of [statPressure, statZscore, statDelta, statTicks]) figureWatch.observe(figure);
  }

  function setStatValue(el, text, cls) {
    showText(el, text);
    const className = cls ? 'stat-value ' + cls : 'stat-value';
    if (el.className !== className) el.className = className;
  }

  function reset() {
    setStatValue(statPressure, '--', '');
    setStatValue(statZscore, '--', '');
    setStatValue(statDelta, '--', '');
    setStatValue(statTicks, '--', '');
  }

  function draw(p) {
    enter('stats');
    const pressure = p.pressure;
    if (isNum(pressure)) {
      setStatValue(statPressure, pressure.toFixed(2),
        pressure > 1.05 ? 'stat-bull' : pressure < 0.95 ? 'stat-bear' : '');
    } else {
      setStatValue(statPressure, '--', '');
    }

    const z = p.pressure_z;
    if (isNum(z)) {
      setStatValue(statZscore, signed(z, 2), z > 1 ? 'stat-bull' : z < -1 ? 'stat-bear' : '');
    } else {
      setStatValue(statZscore, '--', '');
    }

    const delta = p.cumulative_delta;
    if (isNum(delta)) {
      setStatValue(statDelta, signed(delta, 1),
        delta > 0.5 ? 'stat-bull' : delta < -0.5 ? 'stat-bear' : '');
    } else {
      setStatValue(statDelta, '--', '');
    }

    const up = Number(p.upticks) || 0;
    const down = Number(p.downticks) || 0;
    setStatValue(statTicks, '\u2191' + up + ' \u2193' + down,
      up - down > 2 ? 'stat-bull' : down - up > 2 ? 'stat-bear' : '');
  }

  return { show, watch, reset, draw, heldHeights: () => figureHeights.size };
})();
