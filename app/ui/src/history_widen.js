// The window's width for the history view: wider by the view's share when the window can
// grow, and back when the view closes.
Quire.history.widen = (() => {
  'use strict';

  const VIEW_WIDTH = 480; // the view's share of the window when the window can widen

  const { invoke, send } = Quire.bridge;

  let lent = false; // the back end took the widening in hand, whatever the window made of it

  // True when the window grew by the whole share; otherwise, refused or capped by the desktop,
  // the view shares the book side's width, which is then the window's, grown or not.
  async function widen() {
    lent = false;
    let took = 0;
    try {
      took = await invoke('widen_window', { by: VIEW_WIDTH });
      lent = true;
    } catch (_) {
      took = 0;
    }
    return Number.isInteger(took) && took >= VIEW_WIDTH;
  }

  // The back end gives back only what the widening added, and never makes the window narrower
  // than it was before, so asking for the whole share back is right however much was taken.
  function narrow() {
    if (lent) send('widen_window', { by: -VIEW_WIDTH });
    lent = false;
  }

  return { widen, narrow };
})();
