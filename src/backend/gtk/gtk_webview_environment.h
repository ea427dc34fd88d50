// The web view's environment on WebKitGTK: creating the web view with the shell's settings, the
// window icon, file drops taken by the shell, and the check for WebKit's own helper programs.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <vector>

#include "settings/app_settings.h"
#include "webview/webview_setup.h"

namespace quillmar::backend::gtk {

// The folder WebKit starts its web process from: WEBKIT_EXEC_PATH when set (WebKit's own
// variable), else the folder the library was built for.
std::string web_process_folder();

// Whether WebKit can start its web process: the runtime is usable.
bool web_runtime_present();

// Applies the language once for the process, before the first web process starts.
void apply_language(const webview::WebViewSetup& setup);

// A web view for `content`, with autoplay, scripts, developer tools and gestures as `setup` says,
// no page cache and no service workers.
WebKitWebView* create_web_view(WebKitUserContentManager* content, const webview::WebViewSetup& setup);

// The start-up page's background, in the variant WebKit shows the page in, for the window
// (realized now) and its web view, so that the window looks like the start-up page from its first
// frame. The window keeps it: it shows only where the web view draws nothing, before its first
// paint and behind a menu bar. The web view has it under pages that set no background, until
// show_engine_background gives it the engine's white, which such pages are made for.
void show_startup_background(GtkWindow* window, WebKitWebView* view);
void show_engine_background(WebKitWebView* view);

// The window's title-bar icon from constant RGBA pixels (referenced, not copied).
void set_window_icon(GtkWindow* window, const settings::IconImage& icon);

// File drags on the web view go to `report` (phase "enter", "over", "drop" or "leave", the
// dropped paths, the position in the web view); the page never navigates to a dropped file.
using DropReport = std::function<void(const std::string& phase, const std::vector<std::string>& paths, int x, int y)>;
void take_file_drops(WebKitWebView* view, DropReport report);

// The modal missing-runtime dialog: no parent, "Error", error icon, OK, Escape closes it; its link
// opens with the default handler and leaves the dialog open. Returns when the dialog is closed.
void run_missing_runtime_dialog();

}  // namespace quillmar::backend::gtk
