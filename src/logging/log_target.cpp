/*
 * Writes each line whole to standard output under the target's mutex, treating an absent or
 * abandoned standard output as success.
 */
#include "logging/log_target.h"

#include <cerrno>

namespace quillmar::logging {

Result<void> StdoutTarget::write(const LogLine& line) {
  platform::IoStatus status;
  {
    std::lock_guard lock(mutex_);
    status = platform::write_all(line.bytes(), [this](std::string_view rest) { return env_.write_stdout(rest); });
  }
  // The error text is built after the lock is released.
  if (status.error == 0 || status.error == EBADF || status.error == EINVAL || status.error == EPIPE) return ok();
  return make_error("can't write to standard output: " + platform::errno_text(status.error));
}

}  // namespace quillmar::logging
