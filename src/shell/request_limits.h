// How large a page request may be: the same on every road into the shell (the bridge itself, the
// web-process extension that refuses an oversized request before it leaves the page, the WebView2
// binding that drops an oversized message unread). Header-only, for the extension too.
#pragma once

#include <cstddef>
#include <string>

namespace quillmar::shell {

inline constexpr std::size_t MAX_REQUEST_BYTES = 16 * 1024 * 1024;  // of the arguments' JSON text
inline constexpr std::size_t MAX_REQUEST_DEPTH = 64;                 // nesting of that JSON

// What the page is told of arguments longer than MAX_REQUEST_BYTES.
inline std::string request_too_large_text() {
  return "invalid request: larger than " + std::to_string(MAX_REQUEST_BYTES) + " bytes";
}

}  // namespace quillmar::shell
