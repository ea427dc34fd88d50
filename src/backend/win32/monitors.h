// The monitors as the shell describes them: physical pixels, and each one's scale factor.
#pragma once

#include <windows.h>

#include <optional>
#include <vector>

#include "backend/win32/dpi.h"
#include "shell/backend.h"

namespace quillmar::backend::win32 {

std::optional<shell::MonitorInfo> describe_monitor(HMONITOR monitor, const DpiQueries& dpi);
std::vector<shell::MonitorInfo> all_monitors(const DpiQueries& dpi);
std::optional<shell::MonitorInfo> primary_monitor(const DpiQueries& dpi);

}  // namespace quillmar::backend::win32
