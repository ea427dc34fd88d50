// The Win32 backend's part of the page side of the bridge: how a request leaves the document on
// WebView2. The binding adds it to every document before the document's own scripts run
// (AddScriptToExecuteOnDocumentCreated), called with the shared part (bridge.js) and the per-run
// key as a JSON string: see win32_bridge_script in page_scripts.h.
//
// The script announces its document as soon as it runs, with a web message {key, document,
// origin}: the launcher knows the document from then on, before any of its requests, and the
// document's first message is always its bridge script's own.
//
// A print request, {key, document, origin, print: true}, is what window.print() sends instead of
// printing.
//
// A request is one web message, a JSON text: {key, document, origin, id, operation, args}, where
// `document` is a random token the script draws for its document and never shows the page,
// `origin` is the document's own origin as the script read it when the document was created
// ("null" for a sandboxed frame), and `args` is the arguments' JSON text. The answer comes back as
// a web message {document, id, ok, body} and is taken only by the document whose token it carries.
(function (defineBridge, key) {
  'use strict';
  var channel = window.chrome && window.chrome.webview;
  if (!channel || window.__quillmar) return;
  // Taken before any of the document's scripts run, so no page can change them.
  var origin = String(self.origin);
  var postMessage = channel.postMessage.bind(channel);
  var stringify = JSON.stringify;
  var bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  var token = Array.prototype.map.call(bytes, function (b) { return (b + 256).toString(16).slice(1); }).join('');
  var pending = new Map();
  var nextRequest = 1;

  channel.addEventListener('message', function (event) {
    var answer = event.data;
    if (!answer || answer.document !== token) return;
    var request = pending.get(answer.id);
    if (!request) return;
    pending.delete(answer.id);
    if (answer.ok) request.resolve(answer.body === '' ? null : JSON.parse(answer.body));
    else request.reject(answer.body);
  });

  postMessage(stringify({ key: key, document: token, origin: origin }));
  // The runtime tells the launcher of no print request of a page's, so a document prints only by
  // asking it ({key, document, origin, print: true}), and only local content does. Fixed before
  // the document's own scripts run, so that none can put the runtime's own print() back here.
  Object.defineProperty(window, 'print', {
    value: function print() { postMessage(stringify({ key: key, document: token, origin: origin, print: true })); },
    writable: false, configurable: false, enumerable: true
  });
  // A document the runtime kept for Back and Forward and shows again comes back with a token the
  // launcher dropped when the document went, and the launcher answers only documents it saw
  // created: loaded again, it is a new document with a bridge of its own, as every document is on
  // Linux, which keeps no pages for Back.
  var reload = location.reload.bind(location);
  window.addEventListener('pageshow', function (event) {
    if (event.persisted) reload();
  });

  defineBridge(function (operation, argsText) {
    var id = nextRequest++;
    return new Promise(function (resolve, reject) {
      pending.set(id, { resolve: resolve, reject: reject });
      postMessage(stringify({ key: key, document: token, origin: origin, id: id, operation: String(operation),
                             args: argsText }));
    });
  }, stringify);
})
