#include "platform/exe_path.h"

#include <system_error>

namespace quillmar::platform {

Result<std::filesystem::path> current_exe() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return make_error("cannot read /proc/self/exe: " + ec.message());
  return path;
}

}  // namespace quillmar::platform
