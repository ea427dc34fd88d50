/*
 * Turns each byte into two lower-case hex digits, high nibble first: 0x3A becomes "3a", and zero
 * bytes give an empty string.
 */
#include "platform/random.h"

namespace quillmar::platform {

std::string hex_text(const unsigned char* bytes, std::size_t count) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(count * 2);
  for (std::size_t i = 0; i < count; ++i) {
    hex.push_back(digits[bytes[i] >> 4]);
    hex.push_back(digits[bytes[i] & 0xF]);
  }
  return hex;
}

}  // namespace quillmar::platform
