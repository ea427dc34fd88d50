// The page side of the bridge, as one script text for the web-process extension.
#pragma once

namespace quillmar::web_extension {

inline constexpr const char* PAGE_BRIDGE_JS = R"js(
// The page side of the bridge, evaluated by the web-process extension in every frame before any
// page script runs. It receives the extension's native `send` and the per-run key, and defines the
// one global the page gets: window.__quillmar.
(function (send, key) {
  'use strict';
  var callbacks = new Map();
  var nextCallback = 1;

  function post(k, payload) {
    return new Promise(function (resolve, reject) { send(k, payload, resolve, reject); });
  }

  var api = {
    // Calls a shell operation by its full name ("window.title"); resolves with its result, or
    // rejects with the refusal or error text.
    invoke: function (command, args) {
      var payload;
      try {
        payload = JSON.stringify({ cmd: String(command), args: args === undefined ? {} : args });
      } catch (error) {
        return Promise.reject(String(error));
      }
      return post(key, payload);
    },
    // Registers a function the shell may call back (event delivery); returns its number.
    callback: function (fn, once) {
      if (typeof fn !== 'function') throw new TypeError('callback needs a function');
      var id = nextCallback++;
      callbacks.set(id, { fn: fn, once: !!once });
      return id;
    },
    uncallback: function (id) { callbacks.delete(id); }
  };
  // The raw channel, key included: what invoke uses. Messages with any other key go unanswered.
  Object.defineProperty(api, 'send', { value: function (k, payload) { return post(String(k), String(payload)); } });
  // Called by the shell to run a registered callback.
  Object.defineProperty(api, '__run', {
    value: function (id, data) {
      var entry = callbacks.get(id);
      if (!entry) return;
      if (entry.once) callbacks.delete(id);
      entry.fn(data);
    }
  });
  Object.defineProperty(window, '__quillmar', { value: Object.freeze(api), enumerable: false, configurable: false, writable: false });
})
)js";

}  // namespace quillmar::web_extension
