/*
 * Sets SIGPIPE to be ignored, so writes to a vanished reader return EPIPE.
 */
#include "platform/signals.h"

#include <csignal>

namespace quillmar::platform {

void prepare_standard_streams() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace quillmar::platform
