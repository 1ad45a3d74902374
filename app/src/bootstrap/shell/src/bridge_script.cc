/*
 * Supplies the JavaScript that PageBridge::attach injects into application-scheme pages. It wraps
 * the WebKit message handler named korvanel into window.korvanel.invoke and
 * window.korvanel.listen. It also exposes a hidden window.__korvanelEvents.dispatch, which the
 * native PageBridge::emit calls to deliver events into the page.
 */
#include "page_bridge.h"

namespace korvanel::bootstrap {

// Injected at document start into the top frame of application-scheme documents. It gives
// the page window.korvanel.invoke and window.korvanel.listen (docs/page-bridge.md).
std::string_view page_bridge_script() {
  // The script returns early when window.korvanel already exists or the handler is missing, so a
  // repeated injection does nothing. invoke sends a Uint8Array or ArrayBuffer as bytes and
  // anything else as JSON text, with undefined becoming 'null'. A string reply is JSON-parsed, a
  // {bytes} reply is decoded from Base64 into a Uint8Array, and an error message is parsed as JSON
  // when possible. listen also registers the event with the shell, and its returned function
  // unregisters it at most once, and only when the shell answered with a numeric id. dispatch
  // walks a copy of the set and skips entries removed by an earlier handler. Both globals are
  // frozen and non-configurable, so page code cannot replace them.
  return R"JS((() => {
  'use strict';
  if (window.korvanel) return;
  const handler = window.webkit && window.webkit.messageHandlers &&
                  window.webkit.messageHandlers.korvanel;
  if (!handler) return;
  const listeners = new Map();
  const fromBase64 = (text) => {
    const binary = atob(text);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
    return bytes;
  };
  const decode = (text) => {
    try { return JSON.parse(text); } catch (_) { return text; }
  };
  function invoke(cmd, args) {
    if (typeof cmd !== 'string') return Promise.reject('invoke: the command name must be a string');
    let message;
    if (args instanceof Uint8Array) {
      message = { cmd, bytes: args };
    } else if (args instanceof ArrayBuffer) {
      message = { cmd, bytes: new Uint8Array(args) };
    } else {
      let text;
      try { text = args === undefined ? 'null' : JSON.stringify(args); }
      catch (error) { return Promise.reject(String(error && error.message || error)); }
      message = { cmd, args: text === undefined ? 'null' : text };
    }
    let sent;
    try { sent = handler.postMessage(message); }
    catch (error) { return Promise.reject(String(error && error.message || error)); }
    return sent.then(
      (value) => (typeof value === 'string' ? JSON.parse(value)
                  : (value && typeof value.bytes === 'string' ? fromBase64(value.bytes) : value)),
      (error) => { throw decode(error && error.message !== undefined ? error.message : String(error)); });
  }
  const quiet = () => {};
  function listen(event, callback) {
    if (typeof callback !== 'function') throw new TypeError('listen: the handler must be a function');
    let set = listeners.get(event);
    if (!set) { set = new Set(); listeners.set(event, set); }
    const entry = (e) => callback(e);
    set.add(entry);
    // The shell keeps its own record of listeners (plugin:event|listen); delivery itself
    // stays here, so listen and unlisten take effect at once.
    const registered = invoke('plugin:event|listen', { event }).catch(quiet);
    let removed = false;
    return () => {
      set.delete(entry);
      if (set.size === 0 && listeners.get(event) === set) listeners.delete(event);
      if (removed) return;
      removed = true;
      registered.then((eventId) => {
        if (typeof eventId === 'number') invoke('plugin:event|unlisten', { event, eventId }).catch(quiet);
      });
    };
  }
  function dispatch(event, payload) {
    const set = listeners.get(event);
    if (!set) return;
    for (const entry of Array.from(set)) {
      if (!set.has(entry)) continue;  // removed by an earlier handler of this event
      try { entry({ event, payload }); } catch (error) { console.error(error); }
    }
  }
  const hidden = { value: Object.freeze({ dispatch }), enumerable: false, writable: false, configurable: false };
  Object.defineProperty(window, '__korvanelEvents', hidden);
  Object.defineProperty(window, 'korvanel', {
    value: Object.freeze({ invoke, listen }), enumerable: true, writable: false, configurable: false,
  });
})();
)JS";
}

}  // namespace korvanel::bootstrap
