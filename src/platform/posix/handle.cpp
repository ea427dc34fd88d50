#include "platform/handle.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quillmar::platform {

bool OwnedHandle::valid() const { return handle_ >= 0; }

void OwnedHandle::reset(Native handle) {
  if (handle_ >= 0) ::close(handle_);
  handle_ = handle;
}

Result<std::size_t> read_pipe(const OwnedHandle& pipe, char* buffer, std::size_t size) {
  for (;;) {
    ssize_t n = ::read(pipe.get(), buffer, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return make_error(std::strerror(errno));
  }
}

Result<void> write_pipe(const OwnedHandle& pipe, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(pipe.get(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return make_error(std::strerror(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return ok();
}

}  // namespace quillmar::platform
