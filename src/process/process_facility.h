// The child-process facility as the shell registers it, under the name "shell".
#pragma once

#include <memory>

#include "shell/facility.h"

namespace quillmar::process {

std::unique_ptr<shell::Facility> make_process_facility();

}  // namespace quillmar::process
