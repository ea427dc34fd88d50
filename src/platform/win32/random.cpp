#include "platform/random.h"

#include <windows.h>
#include <bcrypt.h>

#include <climits>
#include <vector>

namespace quillmar::platform {

Result<std::string> secure_random_hex(std::size_t count) {
  if (count == 0) return std::string();
  if (count > ULONG_MAX) return make_error("too many random bytes asked for at once");
  std::vector<unsigned char> bytes(count);
  const NTSTATUS status =
      ::BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(count), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (!BCRYPT_SUCCESS(status)) {
    return make_error("BCryptGenRandom failed with status " + std::to_string(static_cast<unsigned long>(status)));
  }
  return hex_text(bytes.data(), bytes.size());
}

}  // namespace quillmar::platform
