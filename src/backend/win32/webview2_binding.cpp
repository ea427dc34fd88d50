// The WebView2 SDK is not available where this build is made, so this build creates no web view:
// window creation fails with an error that says why. A build with the SDK replaces this file
// with the binding (environment with the browser arguments and language, controller, settings,
// the shell's drop target) and leaves the rest of the backend as it is.
#include "backend/win32/webview2_binding.h"

namespace quillmar::backend::win32 {

Result<std::unique_ptr<WebView>> create_web_view(const WebViewRequest&) {
  return make_error(
      "a WebView2 Runtime is installed, but this build of Quillmar lacks the WebView2 binding, so it "
      "cannot create the web view");
}

}  // namespace quillmar::backend::win32
