// The launcher's log of a window losing its page: the shell brings the page back (or shows its
// notice, shell/web_process_recovery.h); whoever reads the log sees why and what followed. And of
// a page that stops answering (shell/page_responsiveness.h): when the user was asked about it, and
// when it answered again.
#pragma once

#include "shell/app.h"

namespace quillmar::app {

// A window-event listener: logs a WebProcessGone event at ERROR, with its reason.
void log_web_process_gone(const shell::Window& window, const shell::WindowEvent& event);

// A window-event listener: logs a PageUnresponsive event at WARN and a PageResponsiveAgain event
// at INFO.
void log_page_responsiveness(const shell::Window& window, const shell::WindowEvent& event);

}  // namespace quillmar::app
