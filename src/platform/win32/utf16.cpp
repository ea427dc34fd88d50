#include "platform/win32/utf16.h"

#include <windows.h>

#include <climits>

namespace quillmar::platform::win32 {
namespace {

// For the system's own messages, which are well-formed; never fails, so error reporting can't
// recurse into itself.
std::string message_utf8(std::wstring_view text) {
  const int length = static_cast<int>(text.size());
  int bytes = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return {};
  std::string result(static_cast<std::size_t>(bytes), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), length, result.data(), bytes, nullptr, nullptr);
  return result;
}

}  // namespace

Result<std::wstring> utf16_from_utf8(std::string_view text) {
  if (text.empty()) return std::wstring();
  if (text.size() > static_cast<std::size_t>(INT_MAX)) return make_error("text too long for a Win32 call");
  const int length = static_cast<int>(text.size());
  int wide = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, nullptr, 0);
  if (wide == 0) return make_error("not valid UTF-8: " + last_error_text());
  std::wstring result(static_cast<std::size_t>(wide), L'\0');
  if (::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, result.data(), wide) != wide) {
    return make_error("not valid UTF-8: " + last_error_text());
  }
  return result;
}

Result<std::string> utf8_from_utf16(std::wstring_view text) {
  if (text.empty()) return std::string();
  if (text.size() > static_cast<std::size_t>(INT_MAX)) return make_error("text too long for a Win32 call");
  const int length = static_cast<int>(text.size());
  int bytes = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), length, nullptr, 0, nullptr, nullptr);
  if (bytes == 0) return make_error("not valid UTF-16: " + last_error_text());
  std::string result(static_cast<std::size_t>(bytes), '\0');
  if (::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), length, result.data(), bytes, nullptr,
                            nullptr) != bytes) {
    return make_error("not valid UTF-16: " + last_error_text());
  }
  return result;
}

std::string error_text(unsigned long code) {
  wchar_t* buffer = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
      0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring_view wide(buffer != nullptr ? buffer : L"", length);
  while (!wide.empty() && (wide.back() == L'\r' || wide.back() == L'\n' || wide.back() == L' ')) {
    wide.remove_suffix(1);
  }
  std::string text = message_utf8(wide);
  if (buffer != nullptr) ::LocalFree(buffer);
  if (text.empty()) text = "Unknown error";
  return text + " (os error " + std::to_string(code) + ")";
}

std::string last_error_text() { return error_text(::GetLastError()); }

Error windows_error(std::string_view what, unsigned long code) {
  return make_error(std::string(what) + ": " + error_text(code));
}

Error last_windows_error(std::string_view what) { return windows_error(what, ::GetLastError()); }

}  // namespace quillmar::platform::win32
