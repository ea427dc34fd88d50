// What a page may make the web view do beyond showing itself, on WebKitGTK: the page policy.
//
// - New windows: none. window.open, links and forms aimed at a new window, middle clicks: the
//   request is logged at DEBUG and nothing opens.
// - Permission requests (geolocation, camera and microphone, notifications, pointer lock,
//   clipboard, media keys, ...): denied and logged; the page has no use for them.
// - Downloads: only of a local address while the window shows local content, and only where the
//   user chooses in the desktop's save dialog, which asks before a file is replaced. Every other
//   download is cancelled before it writes anything, and so is one whose window is asked to close
//   while its save dialog is open (the dialog goes first: gtk_dialogs.h). Each decision is logged.
// UI thread only.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>

#include "settings/app_settings.h"

namespace quillmar::backend::gtk {

// Whether the window shows local content: its top document is, as the shell decided it.
using ShowsLocalContent = std::function<bool()>;

// `settings` decides which addresses are local; it belongs to the application, which outlives
// every web view. `shows_local_content` is asked for each download the view starts; the view keeps
// it for its life.
void apply_page_policy(WebKitWebView* view, const settings::AppSettings& settings, ShowsLocalContent shows_local_content);

}  // namespace quillmar::backend::gtk
