// The program's identity: its name, version and reverse-domain identifier.
//
// The build reads these three definitions as well (cmake/product_identity.cmake): the project
// version, the Linux package's name and version, the desktop entry, icon and metainfo names and
// the window system's name for the program all come from here. Keep each on one line of the form
// `inline constexpr std::string_view NAME = "value";`.
#pragma once

#include <string_view>

namespace quillmar::settings {

inline constexpr std::string_view PRODUCT_NAME = "Quillmar";
inline constexpr std::string_view PRODUCT_VERSION = "2.0.0";
inline constexpr std::string_view IDENTIFIER = "com.qe.quillmar";

}  // namespace quillmar::settings
