// The web view inside a Win32 window: the one place where the launcher meets the WebView2 SDK.
//
// Everything WebView2-specific that needs the SDK's interfaces (environment, controller, web view,
// their settings) lives behind create_web_view, so that the rest of the backend builds without
// the SDK. The runtime check and the missing-runtime dialog need no SDK and live elsewhere.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "settings/app_settings.h"
#include "shell/backend.h"
#include "webview/webview_setup.h"

namespace quillmar::backend::win32 {

// A web view filling its parent window's client area. UI thread only.
class WebView {
 public:
  virtual ~WebView() = default;
  virtual void evaluate_script(std::string_view script) = 0;
  // Runs `script` in one document of the page, if it is still there.
  virtual void deliver(shell::DocumentId document, std::string_view script) = 0;
  // Loads `address`, or shows `html` (a page of the program's own), in place of the page.
  virtual void navigate(std::string_view address) = 0;
  virtual void show_html(std::string_view html) = 0;
  // The parent's client area changed size: the web view follows it.
  virtual void set_bounds(const RECT& client_area) = 0;
  // The parent window got the keyboard focus: hand it on to the page.
  virtual void focus() = 0;
  // Asks the page's main thread a question it answers as soon as it runs again: `answered(true)`
  // then, `answered(false)` if the runtime dropped the question (the page went away under it).
  // false: nothing could be asked now (the web view is not made yet).
  virtual bool ask_page(std::function<void(bool answered)> answered) = 0;
  // The user chose to reload the page that does not respond: its documents go as if its process
  // had ended at the program's request, and the shell's recovery loads the page again.
  virtual void end_page() = 0;
};

struct WebViewRequest {
  HWND parent;
  const settings::WindowSettings& window;
  const settings::AppSettings& app;
  const std::string& start_url;
  const std::vector<std::string>& page_scripts;
  // The environment (browser arguments, language, user data folder) and the feature switches.
  const webview::WebViewSetup& setup;
  // Page requests carrying this key go to `pages` (null until the shell connected the pages).
  const std::string& bridge_key;
  shell::PageRequestSink* pages;
  // Told when documents of the page have gone, so that what they held goes with them.
  std::function<void(const std::vector<shell::DocumentId>&)> documents_gone;
  // Told when the process that ran the page ended (after its documents were told gone).
  std::function<void(shell::WebProcessEnd)> web_process_gone;
  // Told when the web view could not be made after create_web_view returned: its environment or
  // its controller failed in their completions, or it could not start loading.
  std::function<void(const Error&)> creation_failed;
  // Told each time the runtime finds the page's renderer unresponsive to the input it passed on.
  std::function<void()> page_unresponsive;
  // Told when one of the page's own dialogs opens (true), and when it has closed (false).
  std::function<void(bool open)> script_dialog;
};

// Creates the web view in `request.parent` and starts loading the start address. Called on the UI
// thread after the runtime check found a runtime.
Result<std::unique_ptr<WebView>> create_web_view(const WebViewRequest& request);

}  // namespace quillmar::backend::win32
