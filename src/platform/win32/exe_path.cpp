#include "platform/exe_path.h"

#include <windows.h>

#include <string>

#include "platform/win32/utf16.h"

namespace quillmar::platform {

Result<std::filesystem::path> current_exe() {
  // Paths may be longer than MAX_PATH; the call says so only by filling the whole buffer.
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD size = static_cast<DWORD>(buffer.size());
    const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), size);
    if (length == 0) return make_error("GetModuleFileNameW: " + win32::last_error_text());
    if (length < size) {
      buffer.resize(length);
      return std::filesystem::path(std::move(buffer));
    }
    if (buffer.size() >= 32768) return make_error("the executable's path is longer than Windows allows");
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace quillmar::platform
