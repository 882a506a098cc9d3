// The history view moved through time by the user: Left and Right, Home and End, the wheel
// over the chart and a drag on it.
Quire.history.scroll = (() => {
  'use strict';

  // A wheel's notch is one step; smaller deltas (a touchpad's) add up to one.
  const WHEEL_STEP = 50;
  const LINE_PX = 40;
  const PAGE_PX = 800;

  const H = Quire.history;
  const s = H.state;

  let wheel = 0;
  let drag = null; // { x, k }: where the pointer went down, and the view's newest column then

  // A key of the view's moves: true when it was one.
  function key(e) {
    // a slider with the focus moves itself with these keys
    if (document.activeElement && document.activeElement.type === 'range') return false;
    if (e.key === 'ArrowLeft') H.back.step(-1);
    else if (e.key === 'ArrowRight') H.back.step(1);
    else if (e.key === 'Home') H.back.home();
    else if (e.key === 'End') H.back.live();
    else return false;
    e.preventDefault();
    return true;
  }

  // Down the wheel (or to the right) is later, up (or to the left) earlier.
  function onWheel(e) {
    e.preventDefault();
    const unit = e.deltaMode === 1 ? LINE_PX : e.deltaMode === 2 ? PAGE_PX : 1;
    const delta = (e.deltaX + e.deltaY) * unit;
    if (delta === 0) return;
    if (Math.sign(delta) !== Math.sign(wheel)) wheel = 0;
    wheel += delta;
    if (Math.abs(wheel) < WHEEL_STEP) return;
    H.back.step(Math.sign(wheel));
    wheel = 0;
  }

  // The picture follows the pointer: dragged to the right, it shows earlier columns.
  function onDown(e) {
    if (e.button !== 0 || !s.open || s.columnMs <= 0) return;
    e.preventDefault();
    drag = { x: e.clientX, k: s.back ?? H.back.liveEdgeK() };
    s.el.view.classList.add('dragging');
    window.addEventListener('mousemove', onMove);
    window.addEventListener('mouseup', onUp);
  }

  function onMove(e) {
    if (!drag) return;
    H.back.moveTo(drag.k - Math.round((e.clientX - drag.x) / H.COL_PX));
  }

  function onUp() {
    stop();
  }

  function stop() {
    if (drag && s.el) s.el.view.classList.remove('dragging');
    drag = null;
    wheel = 0;
    window.removeEventListener('mousemove', onMove);
    window.removeEventListener('mouseup', onUp);
  }

  function attach(layers) {
    layers.addEventListener('wheel', onWheel, { passive: false });
    layers.addEventListener('mousedown', onDown);
  }

  return { key, attach, stop };
})();
