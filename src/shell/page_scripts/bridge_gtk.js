// The GTK backend's part of the page side of the bridge: how a request leaves the document. The
// web-process extension evaluates it in every document before any of the document's own scripts
// run, and calls the function it gives with the shared part (bridge.js, evaluated just before),
// the extension's native `send` bound to this document, the per-run key and whether the build has
// the test channel.
(function (defineBridge, send, key, testChannel) {
  'use strict';
  // Taken before any of the document's scripts run, so no page can change them: whether this
  // document is still shown by a frame (a navigated or removed frame's document has no view).
  // The getter is bound to this document once, so that a request asks it without building
  // anything.
  var viewOfDocument = Reflect.apply(Function.prototype.bind,
                                     Object.getOwnPropertyDescriptor(Document.prototype, 'defaultView').get, [document]);

  function post(k, operation, argsText) {
    // A function kept from a document that has gone is answered by no one.
    if (viewOfDocument() === null) return new Promise(function () {});
    return new Promise(function (resolve, reject) { send(k, operation, argsText, resolve, reject); });
  }

  defineBridge(function (operation, argsText) { return post(key, String(operation), argsText); },
               // The document's JSON.stringify as it is when the request is made.
               function (args) { return JSON.stringify(args); },
               testChannel ? function (k, operation, argsText) { return post(String(k), String(operation), String(argsText)); }
                           : undefined);
})
