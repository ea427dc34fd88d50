// The dialog that tells the user the WebView2 Runtime is missing and where to get it.
#pragma once

#include <string>
#include <string_view>

#include "platform/result.h"
#include "webview/webview_setup.h"

namespace quillmar::backend::win32 {

inline constexpr std::string_view WEBVIEW2_RUNTIME_NAME = "WebView2";
inline constexpr std::string_view WEBVIEW2_DOWNLOAD_PAGE = "https://developer.microsoft.com/en-us/microsoft-edge/webview2/";

// The dialog's content in task-dialog markup: three lines separated by empty ones, the second
// ending in a link whose visible text is the download page's address.
std::string missing_runtime_content(const webview::MissingRuntimeDialog& text);

// Shows the modal dialog (no owner window, error icon, OK, Escape closes it) and returns once
// the user has closed it. A click on the link opens the page with the user's default handler and
// leaves the dialog open. UI thread only; needs Common Controls 6 (the executable's manifest).
Result<void> show_missing_runtime_dialog();

}  // namespace quillmar::backend::win32
