// The scripts the shell puts into pages, one name each. Every script is a .js file in this folder,
// compiled in by cmake/embed_text.cmake (the generated header page_scripts_text.h) from the same
// files for every backend: edit the .js file, never a copy of its text in C++.
//
// On WebView2 the page side of the bridge, window.__quillmar, is two scripts: one part that says
// what the page gets (bridge.js) and one that says how a request leaves the document
// (bridge_win32.js); each is a function expression, and the second is called with the first in
// every document, before any of the document's own scripts run. The GTK backend's web-process
// extension makes window.__quillmar natively, with the same semantics, and puts no script of
// these into pages for it.
//
// The messages between the web-process extension and the UI process are named in
// backend/gtk/web_extension/bridge_messages.h, beside the extension. Two scripts stay literal in
// app/server.h: the hand-over's NAVIGATION_SCRIPT and FAILURE_PAGE_SCRIPT, byte for byte, beside
// the server address the first names. An event reaches a document as a call of its
// window.__quillmar.__deliver (BRIDGE_SCRIPT's, or the extension's native one), written by
// EventBus::delivery_script.
#pragma once

#include <string>
#include <string_view>

#include "shell/page_scripts/page_scripts_text.h"

namespace quillmar::shell::page_scripts {

// bridge.js: what window.__quillmar gives the page on WebView2. Evaluates to a function
// (request, stringify, sendWithKey) that defines window.__quillmar (invoke, callback, uncallback,
// __deliver, and sendWithKey in test builds) for the document it runs in, from the backend's way
// of sending a request (`request(operation, argsText)`, the Promise of its answer) and of writing
// its arguments as JSON text.
inline constexpr std::string_view BRIDGE_SCRIPT = text::BRIDGE_JS;

// bridge_win32.js: the Win32 backend's part, for WebView2. Evaluates to a function
// (defineBridge, key); win32_bridge_script makes the script that calls it.
inline constexpr std::string_view WIN32_BRIDGE_SCRIPT = text::BRIDGE_WIN32_JS;

// The one script the WebView2 binding adds to every document for the bridge: WIN32_BRIDGE_SCRIPT's
// function called with BRIDGE_SCRIPT's and the key. `key_json` is the key as a JSON string; the
// script ends with it and ");".
inline std::string win32_bridge_script(std::string_view key_json) {
  std::string script;
  script.reserve(WIN32_BRIDGE_SCRIPT.size() + BRIDGE_SCRIPT.size() + key_json.size() + 8);
  script.append(WIN32_BRIDGE_SCRIPT).append("(").append(BRIDGE_SCRIPT).append(", ").append(key_json).append(");");
  return script;
}

// link_click.js: added to every page by the `shell` facility. A click on a link aimed at a new
// window (target "_blank") with a web, mail or phone address sends `shell.open` for it and is
// cancelled; other links are left to the web view.
inline constexpr std::string_view LINK_CLICK_SCRIPT = text::LINK_CLICK_JS;

}  // namespace quillmar::shell::page_scripts
