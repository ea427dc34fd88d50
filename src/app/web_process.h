// The launcher's log of a window losing its page: the shell brings the page back (or shows its
// notice, shell/web_process_recovery.h); whoever reads the log sees why and what followed.
#pragma once

#include "shell/app.h"

namespace quillmar::app {

// A window-event listener: logs a WebProcessGone event at ERROR, with its reason.
void log_web_process_gone(const shell::Window& window, const shell::WindowEvent& event);

}  // namespace quillmar::app
