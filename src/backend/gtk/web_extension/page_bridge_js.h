// The page side of the bridge, as one script text for the web-process extension.
#pragma once

namespace quillmar::web_extension {

inline constexpr const char* PAGE_BRIDGE_JS = R"js(
// The page side of the bridge, evaluated by the web-process extension in every document before any
// of the document's own scripts run. It receives the extension's native `send`, bound to this
// document, the per-run key and whether the build has the test channel, and defines the one
// global the page gets: window.__quillmar.
(function (send, key, testChannel) {
  'use strict';
  var callbacks = new Map();
  var nextCallback = 1;
  // Taken before any of the document's scripts run, so no page can change them: whether this
  // document is still shown by a frame (a navigated or removed frame's document has no view).
  // The getter is bound to this document once, so that a request asks it without building
  // anything.
  var viewOfDocument = Reflect.apply(Function.prototype.bind,
                                     Object.getOwnPropertyDescriptor(Document.prototype, 'defaultView').get, [document]);

  function post(k, command, argsText) {
    // A function kept from a document that has gone is answered by no one.
    if (viewOfDocument() === null) return new Promise(function () {});
    return new Promise(function (resolve, reject) { send(k, command, argsText, resolve, reject); });
  }

  var api = {
    // Calls a shell operation by its full name ("window.title"); resolves with its result, or
    // rejects with the refusal or error text.
    invoke: function (command, args) {
      var text = '{}';  // what JSON.stringify({}) gives, without building and writing an object
      try {
        if (args !== undefined) text = JSON.stringify(args);
      } catch (error) {
        return Promise.reject(String(error));
      }
      return post(key, String(command), text === undefined ? '' : text);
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
  // Test builds only: a request with a key of the caller's choosing, to show that a wrong key
  // goes unanswered.
  if (testChannel) {
    Object.defineProperty(api, 'sendWithKey', {
      value: function (k, command, argsText) { return post(String(k), String(command), String(argsText)); }
    });
  }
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
})
)js";

}  // namespace quillmar::web_extension
