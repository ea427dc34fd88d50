// Where the running program's executable file lies.
#pragma once

#include <filesystem>

#include "platform/result.h"

namespace quillmar::platform {

Result<std::filesystem::path> current_exe();

}  // namespace quillmar::platform
