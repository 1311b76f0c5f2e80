/*
 * Builds the JavaScript text that sets the core's port and token in the page and then installs the
 * bridge. In the bridge, call() stores a promise's resolve and reject in `pending` under a fresh
 * id before it posts the message, so a reply can find them. The reply function removes that entry
 * before settling the promise, so a second reply with the same id does nothing. Without the
 * message channel the bridge returns before it defines a global.
 */
#include "start_script.hpp"

#include <boost/json.hpp>

#include "json/json.hpp"

namespace quorl::desktop {

namespace {

// The page side of the bridge. Calls go out as JSON text {"id","op","args"} on the message
// channel; the program answers through __QUORL_DESKTOP_REPLY__(id, ok, value) and pushes
// drag-and-drop events through __QUORL_DESKTOP_EVENT__(event). All three globals are
// read-only so that nothing in the page can replace them by accident.
constexpr std::string_view kBridgeSource = R"js((() => {
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quorl;
  if (!channel) return;
  let nextId = 1;
  const pending = new Map();
  const dropListeners = new Set();
  const call = (op, args) => new Promise((resolve, reject) => {
    const id = nextId++;
    pending.set(id, { resolve, reject });
    try {
      channel.postMessage(JSON.stringify({ id, op, args: args === undefined ? null : args }));
    } catch (e) {
      pending.delete(id);
      reject(e);
    }
  });
  const fire = (op) => { call(op).catch(() => {}); };
  const fixed = (name, value) => Object.defineProperty(window, name, { value, enumerable: false, writable: false, configurable: false });
  fixed('__QUORL_DESKTOP__', Object.freeze({
    invoke: (command, args) => call('invoke', { command: String(command), args: args === undefined ? null : args }),
    saveDialog: (options) => call('saveDialog', options || {}),
    minimize: () => fire('minimize'),
    toggleMaximize: () => fire('toggleMaximize'),
    isMaximized: () => call('isMaximized'),
    close: () => fire('close'),
    startDragging: () => fire('startDragging'),
    onFileDrop: (listener) => {
      dropListeners.add(listener);
      return () => { dropListeners.delete(listener); };
    },
  }));
  fixed('__QUORL_DESKTOP_REPLY__', (id, ok, value) => {
    const p = pending.get(id);
    if (!p) return;
    pending.delete(id);
    if (ok) p.resolve(value); else p.reject(new Error(String(value)));
  });
  fixed('__QUORL_DESKTOP_EVENT__', (event) => {
    for (const listener of [...dropListeners]) {
      try { listener(event); } catch (e) { console.error(e); }
    }
  });
  // The page's first contentful paint goes to the program's log with the steps before it
  // (navigation started, document received, scripts run), in milliseconds since the epoch, so
  // that start-up can be timed from the launch to the frame the engine drew.
  try {
    const paints = new PerformanceObserver((list) => {
      const first = list.getEntriesByName('first-contentful-paint')[0];
      if (!first) return;
      paints.disconnect();
      const origin = performance.timeOrigin;
      const nav = performance.getEntriesByType('navigation')[0];
      const at = (t) => (nav && t > 0 ? origin + t : null);
      call('painted', {
        at: origin + first.startTime,
        start: origin,
        fetched: at(nav && nav.responseEnd),
        ready: at(nav && nav.domContentLoadedEventEnd),
      }).catch(() => {});
    });
    paints.observe({ type: 'paint', buffered: true });
  } catch (e) { /* an engine without paint timing: nothing to report */ }
})();
)js";

}  // namespace

std::string start_script(std::uint16_t port, std::string_view token) {
  boost::json::object local;
  // The header fixes the text with port before token, and the object keeps insertion order, so
  // these two lines must not be swapped. The port is stored as a number and comes out without
  // quotes.
  local["port"] = port;
  local["token"] = token;
  // The closing semicolon matters once the bridge follows: its source starts with a parenthesis,
  // which JavaScript would otherwise read, even across a newline, as a call on this object.
  return "window.__QUORL_LOCAL__ = " + json::write(local, json::Order::Declared) + ";";
}

std::string page_script(std::uint16_t port, std::string_view token) {
  std::string out = start_script(port, token);
  out += "\n";
  // The bridge's early return leaves only its own arrow function, so the assignment placed before
  // it holds even when no bridge is installed.
  out += kBridgeSource;
  return out;
}

}  // namespace quorl::desktop
