// The page side of the bridge on WebView2: window.__quillmar, the one global the page gets.
// Evaluated before any of the document's own scripts run, it gives a function that the backend's
// own part (bridge_win32.js) calls once per document with:
// - request(operation, argsText): sends one request of this document, the arguments as JSON text,
//   and returns the Promise of its answer;
// - stringify(args): the arguments' JSON text, as JSON.stringify writes it;
// - sendWithKey: test builds only, a request with a key of the caller's choosing, to show that a
//   wrong key goes unanswered; undefined otherwise.
// The GTK backend's web-process extension makes the same window.__quillmar natively
// (backend/gtk/web_extension/web_extension.cpp): a change of what the page gets here is one there.
(function (request, stringify, sendWithKey) {
  'use strict';
  var callbacks = new Map();
  var nextCallback = 1;

  var api = {
    // Calls a shell operation by its full name ("window.title"); resolves with its result, or
    // rejects with the refusal or error text.
    invoke: function (operation, args) {
      var text = '{}';  // what JSON.stringify({}) gives, without building and writing an object
      try {
        if (args !== undefined) text = stringify(args);
      } catch (error) {
        return Promise.reject(String(error));
      }
      return request(operation, text === undefined ? '' : text);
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
  if (sendWithKey) Object.defineProperty(api, 'sendWithKey', { value: sendWithKey });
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
