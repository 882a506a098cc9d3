// The window's width for the history view: wider by the view's share when the window can
// grow, and back when the view closes.
Quire.history.widen = (() => {
  'use strict';

  const VIEW_WIDTH = 480; // the view's share of the window when the window can widen

  const { invoke, send } = Quire.bridge;

  let widened = false;

  // True when the window grew; otherwise the view shares the book side's width instead.
  async function widen() {
    widened = false;
    try {
      widened = (await invoke('widen_window', { by: VIEW_WIDTH })) === true;
    } catch (_) {
      widened = false;
    }
    return widened;
  }

  function narrow() {
    if (widened) send('widen_window', { by: -VIEW_WIDTH });
    widened = false;
  }

  return { widen, narrow };
})();
