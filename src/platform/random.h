// Random bytes from the operating system's secure source.
#pragma once

#include <cstddef>
#include <string>

#include "platform/result.h"

namespace quillmar::platform {

// `count` random bytes as lower-case hexadecimal text (2 × count characters).
Result<std::string> secure_random_hex(std::size_t count);

// Bytes as lower-case hexadecimal text.
std::string hex_text(const unsigned char* bytes, std::size_t count);

}  // namespace quillmar::platform
