#include "backend/win32/dpi.h"

#include "backend/win32/dpi_scaling.h"

namespace quillmar::backend::win32 {
namespace {

constexpr int EFFECTIVE_DPI = 0;  // MDT_EFFECTIVE_DPI: the DPI the user's scale setting gives

unsigned valid(UINT dpi) { return dpi == 0 ? BASE_DPI : dpi; }

}  // namespace

DpiQueries::DpiQueries()
    : user32_(LoadLibraryW(L"user32.dll")), shcore_(LoadLibraryExW(L"shcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) {
  for_window_ = library_function<decltype(for_window_)>(user32_.get(), "GetDpiForWindow");
  for_system_ = library_function<decltype(for_system_)>(user32_.get(), "GetDpiForSystem");
  for_monitor_ = library_function<decltype(for_monitor_)>(shcore_.get(), "GetDpiForMonitor");
}

unsigned DpiQueries::system() const {
  if (for_system_ != nullptr) return valid(for_system_());
  return BASE_DPI;
}

unsigned DpiQueries::window(HWND window) const {
  if (for_window_ != nullptr) return valid(for_window_(window));
  return system();
}

unsigned DpiQueries::monitor(HMONITOR monitor) const {
  UINT x = 0, y = 0;
  if (for_monitor_ != nullptr && SUCCEEDED(for_monitor_(monitor, EFFECTIVE_DPI, &x, &y))) return valid(x);
  return system();
}

}  // namespace quillmar::backend::win32
