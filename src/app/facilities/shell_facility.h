// The page's `shell` facility: starting, feeding and killing child processes, and opening addresses
// with the system's default handler (`shell.open`). It adapts the child-process layer (process/) to
// the window shell, so that layer itself knows nothing of pages.
#pragma once

#include <memory>

#include "shell/facility.h"

namespace quillmar::app {

std::unique_ptr<shell::Facility> make_shell_facility();

}  // namespace quillmar::app
