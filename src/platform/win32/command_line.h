// The command line of a child process. Windows hands a child one string; the C runtime and
// CommandLineToArgvW split it into arguments again by their quoting rules, which this inverts.
#pragma once

#include <string>
#include <vector>

namespace quillmar::platform::win32 {

// `arguments[0]` is the program; every argument comes back unchanged from the child's split.
std::wstring command_line(const std::vector<std::wstring>& arguments);

}  // namespace quillmar::platform::win32
