// The history view's drawings: at most one a frame, each drawing only what changed.
Quire.history.frame = (() => {
  'use strict';

  const SCALE_STEP = 0.04; // a drawn scale this close to the eased one is kept

  const H = Quire.history;
  const s = H.state;

  let frameTimer = null;
  let drawingNow = false; // frame() runs outside an animation frame
  let lastFrame = 0;

  function schedule() {
    if (!s.open || frameTimer !== null) return;
    const wait = Math.max(0, lastFrame + H.FRAME_MS - performance.now());
    frameTimer = setTimeout(() => requestAnimationFrame(frame), wait);
  }

  // What was asked for is drawn at once, not after the next frame's timer: its canvases are
  // ready for the next rendering.
  function drawNow() {
    if (!s.open) return;
    if (frameTimer !== null) clearTimeout(frameTimer);
    frameTimer = null;
    drawingNow = true;
    try {
      frame();
    } finally {
      drawingNow = false;
    }
  }

  function cancel() {
    if (frameTimer !== null) clearTimeout(frameTimer);
    frameTimer = null;
  }

  // The span, the milliseconds from asking to drawn, and the columns drawn, logged in the
  // animation frame that shows the picture: the one running, or the next for one drawn now.
  function markDrawn() {
    const from = s.askedAt;
    const shown = s.span;
    const count = s.slots.length;
    s.askedAt = null;
    const log = () => console.log('latency-mark history-drawn ' + shown + ' ' + (performance.now() - from).toFixed(1) + ' ' + count);
    if (drawingNow) requestAnimationFrame(log);
    else log();
  }

  function frame() {
    frameTimer = null;
    if (!s.open) return;
    lastFrame = performance.now();
    const easing = H.scale.ease(lastFrame);
    if (s.drawnScale > 0 && Math.abs(s.scale - s.drawnScale) / s.drawnScale > SCALE_STEP) s.heatWhole = true;
    const added = s.newColumns;
    s.newColumns = 0;
    // the profile and the times change with the columns in view and the rows, not the scale
    const profile = s.profileDirty || s.overlayWhole || added > 0;
    const times = s.timesDirty || added > 0;
    if (s.heatWhole) H.heat.drawWhole();
    else if (added > 0) H.heat.scroll(added);
    if (s.overlayWhole) H.marks.drawWhole();
    else if (added > 0) H.marks.scroll(added);
    if (s.overlayDirty) {
      H.delta.draw();
      s.overlayDirty = false;
    }
    if (s.el.axisDirty) H.axis.draw();
    if (profile) H.profile.draw();
    if (times) H.timeAxis.draw();
    H.readout.showLegend();
    if (s.askedAt !== null && s.opening === null && s.slots.length > 0) {
      markDrawn();
    }
    // Only a change the eye would see keeps easing frames coming; the rest waits for the
    // next column.
    if (easing && s.drawnScale > 0 && Math.abs(s.target - s.drawnScale) / s.drawnScale > SCALE_STEP) schedule();
  }

  return { schedule, drawNow, cancel };
})();
