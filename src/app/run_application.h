// The launcher's start-up: assembles the application from its facilities and compiled settings
// and runs the event loop, with the real platform behind it (startup.h has the seams). Never
// returns: the process ends when the loop ends.
#pragma once

namespace quillmar::app {

[[noreturn]] void run_application();

}  // namespace quillmar::app
