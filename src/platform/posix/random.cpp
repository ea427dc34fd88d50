/*
 * Draws count bytes from the kernel's getrandom source and hands them to hex_text, so a request
 * for 16 bytes yields 32 hex characters.
 */
#include "platform/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace quillmar::platform {

Result<std::string> secure_random_hex(std::size_t count) {
  std::vector<unsigned char> bytes(count);
  std::size_t filled = 0;
  while (filled < count) {
    ssize_t n = ::getrandom(bytes.data() + filled, count - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return make_error(std::string("getrandom: ") + std::strerror(errno));
    }
    // A short read advances only by n, so the loop asks again for the remaining bytes.
    filled += static_cast<std::size_t>(n);
  }
  return hex_text(bytes.data(), bytes.size());
}

}  // namespace quillmar::platform
