// A debug switch for window tests on displays that take no synthetic input, off unless the
// shell sets it: once the first book is drawn, do what a user would and say what came of it.
Quire.pageActions = (() => {
  'use strict';

  const { send } = Quire.bridge;

  let pageActions = Array.isArray(window.__QUIRE_PAGE_ACTIONS__) ? window.__QUIRE_PAGE_ACTIONS__ : null;

  async function run() {
    const actions = pageActions;
    pageActions = null;
    for (const step of actions) {
      if (step.action === 'always-on-top') {
        const outcome = await Quire.toolbar.keepAbove();
        console.log('page-action always-on-top ' + JSON.stringify(outcome));
      } else if (step.action === 'close') {
        setTimeout(() => send('close_window', {}), step.after * 1000);
      }
    }
  }

  return { waiting: () => pageActions !== null, run };
})();
