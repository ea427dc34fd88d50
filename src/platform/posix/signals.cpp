#include "platform/signals.h"

#include <csignal>

namespace quillmar::platform {

void ignore_broken_pipes() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace quillmar::platform
