#include "shell/state_registry.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace quillmar::shell {

void die_unmanaged_state(std::string_view type_name) {
  std::string line = "state not managed for the type " + std::string(type_name) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::abort();
}

}  // namespace quillmar::shell
