// The shell's own drop target on a Win32 window: files dragged onto the window are reported as
// the window's drag-and-drop events (enter, over, drop, leave) with their paths and the pointer's
// position in the client area, and are never opened by the web view. UI thread only.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/result.h"

namespace quillmar::backend::win32 {

// One moment of a drag over the window: phase "enter", "over", "drop" or "leave"; the dragged
// files (empty for "leave"); the position in client-area pixels.
using DropReport = std::function<void(const std::string& phase, const std::vector<std::string>& paths, POINT at)>;

// Registers the drop target on `window` until the returned owner goes, which revokes it.
class WindowDropTarget {
 public:
  static Result<WindowDropTarget> attach(HWND window, DropReport report);
  WindowDropTarget(WindowDropTarget&& other) noexcept;
  WindowDropTarget& operator=(WindowDropTarget&& other) noexcept;
  ~WindowDropTarget();

 private:
  explicit WindowDropTarget(HWND window) : window_(window) {}
  HWND window_ = nullptr;
};

}  // namespace quillmar::backend::win32
