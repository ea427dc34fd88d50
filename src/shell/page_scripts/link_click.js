// Added to every page by the `shell` facility: a click on a link that asks for a new window
// (target "_blank") with a web or mail/phone address goes to the system's default handler instead
// of opening a window. Target keywords are ASCII case-insensitive, as HTML reads them (a
// non-unicode /i regex never folds a non-ASCII letter onto an ASCII one). Only the nearest anchor
// of the clicked element counts; other links are left to the web view.
(function () {
  'use strict';
  function attach() {
    if (!document.body) return;
    document.body.addEventListener('click', function (event) {
      var node = event.target;
      var anchor = node && node.closest ? node.closest('a') : null;
      if (!anchor) return;
      var href = typeof anchor.href === 'string' ? anchor.href : '';
      if (href && /^(https?:\/\/|mailto:|tel:)/.test(href) && /^_blank$/i.test(anchor.getAttribute('target') || '')) {
        window.__quillmar.invoke('shell.open', { path: href });
        event.preventDefault();
      }
    });
  }
  if (document.readyState === 'interactive' || document.readyState === 'complete') {
    attach();
  } else {
    document.addEventListener('DOMContentLoaded', attach);
  }
})();
