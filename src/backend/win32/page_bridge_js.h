// The page side of the bridge on WebView2, added by the binding to every document before the
// document's own scripts run (AddScriptToExecuteOnDocumentCreated).
//
// A request is one web message, a JSON text: {key, document, id, command, args}, where `document`
// is a random token the script draws for its document and never shows the page, and `args` is
// the arguments' JSON text. The answer comes back as a web message {document, id, ok, body} and
// is taken only by the document whose token it carries. Defines the one global the page gets,
// window.__quillmar, with the same calls as on the other backend.
#pragma once

namespace quillmar::backend::win32 {

// Followed by the key as a JSON string and ");".
inline constexpr const char* PAGE_BRIDGE_JS = R"js((function (key) {
  'use strict';
  var channel = window.chrome && window.chrome.webview;
  if (!channel || window.__quillmar) return;
  // Taken before any of the document's scripts run, so no page can change them.
  var postMessage = channel.postMessage.bind(channel);
  var stringify = JSON.stringify;
  var bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  var token = Array.prototype.map.call(bytes, function (b) { return (b + 256).toString(16).slice(1); }).join('');
  var pending = new Map();
  var nextRequest = 1;
  var callbacks = new Map();
  var nextCallback = 1;

  channel.addEventListener('message', function (event) {
    var answer = event.data;
    if (!answer || answer.document !== token) return;
    var request = pending.get(answer.id);
    if (!request) return;
    pending.delete(answer.id);
    if (answer.ok) request.resolve(answer.body === '' ? null : JSON.parse(answer.body));
    else request.reject(answer.body);
  });

  var api = {
    // Calls a shell operation by its full name ("window.title"); resolves with its result, or
    // rejects with the refusal or error text.
    invoke: function (command, args) {
      var text;
      try {
        text = stringify(args === undefined ? {} : args);
      } catch (error) {
        return Promise.reject(String(error));
      }
      var id = nextRequest++;
      return new Promise(function (resolve, reject) {
        pending.set(id, { resolve: resolve, reject: reject });
        postMessage(stringify({ key: key, document: token, id: id, command: String(command),
                                args: text === undefined ? '' : text }));
      });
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
  // Called by the shell with one event for this document: the payload once, and each callback
  // that hears it with its listener's number. Every callback gets an event object of its own; one
  // that throws doesn't keep the event from the others, and the first error is rethrown at the end.
  Object.defineProperty(api, '__deliver', {
    value: function (event, listeners, payload) {
      var failed = false, failure;
      for (var i = 0; i < listeners.length; ++i) {
        var id = listeners[i][0];
        var entry = callbacks.get(id);
        if (!entry) continue;
        if (entry.once) callbacks.delete(id);
        try {
          entry.fn({ event: event, id: listeners[i][1], payload: payload });
        } catch (error) {
          if (!failed) { failed = true; failure = error; }
        }
      }
      if (failed) throw failure;
    }
  });
  Object.defineProperty(window, '__quillmar', { value: Object.freeze(api), enumerable: false, configurable: false, writable: false });
})()js";

}  // namespace quillmar::backend::win32
