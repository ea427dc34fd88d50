// The Win32 backend, with the few places where it meets the outside world open to substitution:
// the runtime check, the missing-runtime dialog and the web view. make_platform_backend() gives
// the real ones; tests give their own, so that windows can be made and examined on a machine
// without WebView2 and without a person to close a dialog.
#pragma once

#include <functional>
#include <memory>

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
};

// The real runtime check, dialog and WebView2 binding.
Win32BackendEnv platform_env();

std::unique_ptr<shell::Backend> make_win32_backend(Win32BackendEnv env);

}  // namespace quillmar::backend::win32
