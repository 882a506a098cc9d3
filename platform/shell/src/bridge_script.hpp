#pragma once
// The page side of the bridge, injected at document start into our own pages only. It is a
// user script, so the page's content-security policy does not apply to it.

namespace quire::shell {

inline constexpr const char* kMessageHandler = "quire";

inline constexpr const char* kBridgeScript = R"JS((() => {
  'use strict';
  if (window.__QUIRE__ !== undefined) return;
  const channel = window.webkit.messageHandlers.quire;
  const post = channel.postMessage.bind(channel);
  const listeners = new Map();
  let nextId = 1;

  // Rejections carry the error text itself, so a page showing "Error: " + reason prints the
  // text once.
  const reason = (e) => (e !== null && typeof e === 'object' && e.message !== undefined)
      ? String(e.message) : e;

  // The arguments travel as JSON text, which is what the back end reads anyway: a value JSON
  // cannot carry fails here (cycles, BigInt) or is dropped as JSON.stringify drops it.
  const invoke = (cmd, args) => {
    let text;
    try {
      text = JSON.stringify(args === undefined ? {} : args);
    } catch (e) {
      return Promise.reject(reason(e));
    }
    // The reply comes as its JSON text too.
    return post({cmd: String(cmd), args: text === undefined ? 'null' : text}).then(
        (reply) => JSON.parse(reply), (e) => {
          throw reason(e);
        });
  };

  const listen = (name, handler) => {
    if (typeof handler !== 'function') {
      return Promise.reject('handler of event `' + String(name) + '` is not a function');
    }
    const key = String(name);
    const id = nextId++;
    if (!listeners.has(key)) listeners.set(key, new Map());
    listeners.get(key).set(id, handler);
    const unlisten = () => {
      const set = listeners.get(key);
      if (set !== undefined) set.delete(id);
    };
    return Promise.resolve(unlisten);
  };

  // Called by the shell with a batch of events as JSON text (never spliced into script source):
  // an array of [name, payload] pairs, handed to the listeners one event at a time, in order.
  const deliver = (batchText) => {
    const batch = JSON.parse(batchText);
    let count = 0;
    for (const [name, payload] of batch) {
      const set = listeners.get(name);
      if (set === undefined) continue;
      for (const handler of Array.from(set.values())) {
        try {
          handler(payload);
        } catch (e) {
          console.error(e);
        }
        ++count;
      }
    }
    return count;
  };

  const bridge = Object.freeze({
    core: Object.freeze({invoke}),
    event: Object.freeze({listen}),
  });
  Object.defineProperty(window, '__QUIRE__', {value: bridge, enumerable: false});
  Object.defineProperty(window, '__QUIRE_DELIVER__', {value: deliver, enumerable: false});
})();
)JS";

// Body of the function the shell calls to hand a batch of events to the page; the batch text
// arrives as its argument `batch`.
inline constexpr const char* kDeliverBody =
    "const deliver = window.__QUIRE_DELIVER__;\n"
    "return deliver === undefined ? 0 : deliver(batch);";

}  // namespace quire::shell
