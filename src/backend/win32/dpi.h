// How many dots per inch the system, a window or a monitor has.
//
// The per-window and per-monitor queries exist from Windows 8.1 and 10 (1607) on and are looked
// up at run time; without them, and in a process that is not DPI-aware (ours declares no
// awareness), Windows scales every window itself and 96 is the answer that matches.
#pragma once

#include <windows.h>

#include "backend/win32/win32_handles.h"

namespace quillmar::backend::win32 {

class DpiQueries {
 public:
  DpiQueries();
  DpiQueries(const DpiQueries&) = delete;
  DpiQueries& operator=(const DpiQueries&) = delete;

  unsigned system() const;
  unsigned window(HWND window) const;
  unsigned monitor(HMONITOR monitor) const;

 private:
  UniqueLibrary user32_;
  UniqueLibrary shcore_;
  UINT(WINAPI* for_window_)(HWND) = nullptr;
  UINT(WINAPI* for_system_)() = nullptr;
  HRESULT(WINAPI* for_monitor_)(HMONITOR, int, UINT*, UINT*) = nullptr;
};

}  // namespace quillmar::backend::win32
