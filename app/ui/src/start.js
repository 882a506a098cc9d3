// The page's start: the statistics bar held, the listeners registered before the start-up
// state arrives, then that state shown.
(() => {
  'use strict';

  const { invoke, subscribe } = Quire.bridge;

  Quire.stats.watch();

  subscribe('depth-update', Quire.ladder.onDepthUpdate);
  subscribe('connection-status', Quire.status.onConnectionStatus);
  subscribe('company-info', Quire.status.onCompanyInfo);
  subscribe('trade-update', Quire.tape.onTradeUpdate);
  subscribe('feed-status', Quire.status.onFeedStatus);
  subscribe('view-options', Quire.history.view.onViewOptions);

  Quire.pageStats.start();

  async function init() {
    try {
      const state = await invoke('get_state', {});
      Quire.toolbar.showState(state);
    } catch (err) {
      console.error('init failed:', err);
    }
    Quire.toolbar.focusSymbol();
  }

  init();
})();
