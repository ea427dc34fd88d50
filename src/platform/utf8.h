// UTF-8 validity of byte text: what the OS hands out (file names, folder names) is bytes, and
// what the launcher shows or answers as text must be UTF-8.
#pragma once

#include <string_view>

namespace quillmar::platform {

// Whether `text` is well-formed UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool is_valid_utf8(std::string_view text);

}  // namespace quillmar::platform
