// The history view's elements, made on opening, and its canvases sized to their boxes.
Quire.history.layout = (() => {
  'use strict';

  const H = Quire.history;
  const s = H.state;
  const { $, make } = Quire.dom;

  const mainContent = $('main-content');

  function build(widened) {
    const view = make('div');
    view.id = 'history-view';
    view.className = widened ? 'widened' : 'shared';
    const head = make('div', 'history-head');
    const spans = make('span', 'history-spans');
    const spanButtons = H.SPANS.map((span) => {
      const b = make('button', 'history-span', span / 60 + 'm');
      b.dataset.span = String(span);
      b.addEventListener('click', () => H.view.setSpan(span));
      spans.appendChild(b);
      return b;
    });
    const groupText = make('span', 'history-group');
    const legend = make('span', 'history-legend');
    legend.append(make('span', 'history-swatch unknown'), make('span', 'history-note', 'unknown'),
      make('span', 'history-swatch gap'), make('span', 'history-note', 'gap'),
      make('span', 'history-note', '0'), make('span', 'history-ramp'));
    const scaleText = make('span', 'history-scale');
    legend.appendChild(scaleText);
    const bigText = make('span', 'history-big');
    head.append(spans, groupText, legend);
    const plot = make('div', 'history-plot');
    const layers = make('div', 'history-layers');
    const heat = make('canvas', 'history-heat');
    const overlay = make('canvas', 'history-overlay');
    layers.append(heat, overlay);
    const profile = make('canvas', 'history-profile');
    const axis = make('canvas', 'history-axis');
    plot.append(layers, profile, axis);
    const strip = make('div', 'history-strip');
    const delta = make('canvas', 'history-delta');
    const deltaSide = make('div', 'history-delta-side');
    const deltaValue = make('span', 'history-delta-value', '--');
    deltaSide.append(make('span', 'history-delta-label', 'Trade \u0394'), deltaValue);
    strip.append(delta, make('div', 'history-profile-gap'), deltaSide);
    const timeRow = make('div', 'history-times');
    const times = make('canvas', 'history-time');
    const timeSide = make('div', 'history-time-side');
    const live = make('button', 'history-live lit', 'LIVE');
    const at = make('span', 'history-at', '\u00a0');
    timeSide.append(live, at);
    timeRow.append(times, timeSide);
    const foot = make('div', 'history-foot');
    const readoutText = make('span', 'history-readout', '\u00a0');
    foot.append(readoutText, bigText);
    view.append(head, plot, strip, timeRow, foot);
    mainContent.insertBefore(view, mainContent.firstChild);
    s.el = {
      view, heat, overlay, profile, axis, delta, times, deltaValue, live, at, readout: readoutText, spanButtons, groupText,
      scaleText, bigText, heatCtx: heat.getContext('2d'), overlayCtx: overlay.getContext('2d'),
      profileCtx: profile.getContext('2d'), axisCtx: axis.getContext('2d'), deltaCtx: delta.getContext('2d'),
      timesCtx: times.getContext('2d'), axisDirty: true,
    };
    layers.addEventListener('mousemove', H.readout.show);
    layers.addEventListener('mouseleave', H.readout.clear);
    profile.addEventListener('mousemove', H.readout.showProfile);
    profile.addEventListener('mouseleave', H.readout.clear);
    live.addEventListener('click', () => H.back.live());
    H.scroll.attach(layers);
    s.el.sizeWatch = new ResizeObserver(() => fit());
    s.el.sizeWatch.observe(layers);
    fit();
    H.readout.showControls();
  }

  // Canvases as large as their boxes; a change of size draws everything again.
  function fit() {
    const el = s.el;
    if (!el) return;
    const layers = el.heat.parentElement;
    const w = Math.max(H.COL_PX, Math.floor(layers.clientWidth / H.COL_PX) * H.COL_PX);
    const h = Math.max(1, Math.floor(layers.clientHeight));
    if (el.heat.width === w && el.heat.height === h) return;
    for (const c of [el.heat, el.overlay]) {
      c.width = w;
      c.height = h;
    }
    el.profile.width = H.PROFILE_WIDTH;
    el.profile.height = h;
    el.axis.width = H.AXIS_WIDTH;
    el.axis.height = h;
    el.delta.width = w;
    el.delta.height = H.DELTA_HEIGHT;
    el.times.width = w;
    el.times.height = H.TIME_HEIGHT;
    s.capacity = Math.floor(w / H.COL_PX);
    if (s.slots.length > s.capacity) s.slots.splice(0, s.slots.length - s.capacity);
    s.heatWhole = true;
    s.overlayWhole = true;
    s.overlayDirty = true;
    s.timesDirty = true;
    el.axisDirty = true;
    H.back.refit();
    H.frame.schedule();
  }

  // The elements gone with the view.
  function remove() {
    if (!s.el) return;
    s.el.sizeWatch.disconnect();
    s.el.view.remove();
    s.el = null;
  }

  return { build, remove };
})();
