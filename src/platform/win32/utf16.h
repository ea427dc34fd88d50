// Text at the Win32 boundary. The launcher keeps every string in UTF-8; the wide ("W") Win32
// functions take and give UTF-16, so each call site converts right at the call.
//
// The conversions are strict: an invalid byte sequence or an unpaired surrogate is an error, never
// a replacement character, so a path that can't be represented is noticed instead of pointing at a
// different file.
#pragma once

#include <string>
#include <string_view>

#include "platform/result.h"

namespace quillmar::platform::win32 {

Result<std::wstring> utf16_from_utf8(std::string_view text);
Result<std::string> utf8_from_utf16(std::wstring_view text);

// For text the program made itself (menu texts, scripts, its own settings), already known to be
// valid: the conversion, or an empty text where it fails.
inline std::wstring utf16_or_empty(std::string_view text) {
  auto converted = utf16_from_utf8(text);
  return converted ? std::move(converted).value() : std::wstring();
}

// The system's description of a Win32 error code, without the trailing line break, followed by
// " (os error N)": "Access is denied. (os error 5)".
std::string error_text(unsigned long code);

// error_text of the calling thread's last error (GetLastError), read before anything else can
// change it.
std::string last_error_text();

// A failed Win32 call as an error value: what failed, ": ", then the system's own description.
// `code` is a Win32 error code or an HRESULT; the system describes both.
Error windows_error(std::string_view what, unsigned long code);
// windows_error of the calling thread's last error, read before anything else can change it.
Error last_windows_error(std::string_view what);

}  // namespace quillmar::platform::win32
