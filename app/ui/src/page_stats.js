// A debug switch for long runs, off unless the shell sets the interval: what the page holds,
// each figure bounded by design, so that a soak shows none of them grows.
Quire.pageStats = (() => {
  'use strict';

  function start() {
    const statsEvery = Number(window.__QUIRE_PAGE_STATS__) || 0;
    if (statsEvery <= 0) return;
    setInterval(() => {
      const held = {
        elements: document.getElementsByTagName('*').length,
        ladderRows: Quire.ladder.rows(),
        tapeRows: Quire.tape.rows(),
        figureHeights: Quire.stats.heldHeights(),
      };
      console.log('page-stats ' + JSON.stringify(held));
    }, statsEvery * 1000);
  }

  return { start };
})();
