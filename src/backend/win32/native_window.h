// One shell window as a Win32 top-level window with a web view filling its client area.
#pragma once

#include <memory>
#include <string>

#include "backend/win32/dpi.h"
#include "backend/win32/win32_backend.h"
#include "platform/result.h"
#include "shell/backend.h"

namespace quillmar::backend::win32 {

// What every window of the process shares; owned by the backend, outlives its windows.
struct WindowContext {
  const DpiQueries& dpi;
  const Win32BackendEnv& env;
  bool runtime_found = false;
  std::string bridge_key;
  shell::PageRequestSink* pages = nullptr;
};

// Registers the class of the shell's windows (once per process; later calls find it), before the
// first window.
Result<void> register_window_class();

// Creates the window hidden, gives it the settings' icon, then its web view, and shows it as the
// settings ask. Without a runtime it shows the missing-runtime dialog instead and fails. The
// window reports its events to `sink` from then on; a window whose creation failed reports none.
Result<std::unique_ptr<shell::NativeWindow>> create_native_window(const shell::WindowCreateRequest& request,
                                                                  shell::WindowEventSink& sink,
                                                                  const WindowContext& context);

}  // namespace quillmar::backend::win32
