// The Win32 backend, with the few places where it meets the outside world open to substitution:
// the runtime check, the missing-runtime dialog, the web view and the dialog of a failed start.
// make_platform_backend() gives the real ones; tests give their own, so that windows can be made
// and examined on a machine without WebView2 and without a person to close a dialog.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "backend/win32/webview2_binding.h"
#include "platform/result.h"
#include "shell/backend.h"

namespace quillmar::backend::win32 {

struct Win32BackendEnv {
  // Asked once, when the event loop is created.
  std::function<bool()> runtime_available;
  // Shown, and closed by the user, before window creation fails for want of a runtime.
  std::function<Result<void>()> show_missing_runtime_dialog;
  std::function<Result<std::unique_ptr<WebView>>(const WebViewRequest&)> create_web_view;
  // Shown, and closed by the user, when start-up fails once the loop exists (error_dialog.h);
  // not after the missing-runtime dialog was shown, which has told the user already.
  std::function<void(std::string_view message)> show_startup_failure_dialog;
};

// The real runtime check, dialog and WebView2 binding.
Win32BackendEnv platform_env();

std::unique_ptr<shell::Backend> make_win32_backend(Win32BackendEnv env);

}  // namespace quillmar::backend::win32
