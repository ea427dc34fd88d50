#include "platform/signals.h"

namespace quillmar::platform {

// Windows has no SIGPIPE: a write to a pipe without a reader already fails with an error.
void ignore_broken_pipes() {}

}  // namespace quillmar::platform
