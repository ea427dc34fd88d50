// The colour theme the user chose for applications.
#pragma once

#include <string>

namespace quillmar::backend::win32 {

// "dark" when the user's "app mode" setting is dark, otherwise "light" (also on systems that have
// no such setting).
std::string system_theme();

}  // namespace quillmar::backend::win32
