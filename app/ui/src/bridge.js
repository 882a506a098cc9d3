// The back end, reached only through the bridge the window shell places in the page before
// this script runs.
Quire.bridge = (() => {
  'use strict';

  const bridge = window.__QUIRE__;
  const invoke = (command, args) => bridge.core.invoke(command, args);
  const listen = (name, handler) => bridge.event.listen(name, handler);

  // Commands whose outcome the view does not care about.
  function send(command, args) {
    try {
      const reply = invoke(command, args);
      if (reply && typeof reply.then === 'function') reply.then(undefined, () => {});
    } catch (_) {
      // a failed fire-and-forget command is not shown
    }
  }

  // A listener for the page's whole life.
  function subscribe(name, handler) {
    try {
      const r = listen(name, handler);
      if (r && typeof r.then === 'function') r.then(undefined, (err) => console.error('listen failed:', name, err));
    } catch (err) {
      console.error('listen failed:', name, err);
    }
  }

  return { invoke, listen, send, subscribe };
})();
