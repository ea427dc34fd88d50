// Errors from Win32 calls, as values: what failed, then the system's own description.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "platform/result.h"
#include "platform/win32/utf16.h"

namespace quillmar::backend::win32 {

// `code` is a Win32 error code or an HRESULT; the system describes both.
inline Error windows_error(std::string_view what, unsigned long code) {
  return make_error(std::string(what) + ": " + platform::win32::error_text(code));
}

inline Error last_windows_error(std::string_view what) { return windows_error(what, GetLastError()); }

}  // namespace quillmar::backend::win32
