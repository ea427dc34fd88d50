// The path facility's view of the machine, separate from its path arithmetic so that tests can
// give it folders of their own.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "platform/known_folders.h"
#include "platform/result.h"
#include "shell/facility.h"

namespace quillmar::shell {

struct PathEnv {
  platform::KnownFolderLookup known_folder;
  std::function<Result<std::filesystem::path>()> resource_dir;  // the executable's folder
  std::function<Result<std::filesystem::path>()> current_dir;   // where `resolve` starts
};

// The running process's folders.
PathEnv real_path_env();

std::unique_ptr<Facility> make_path_facility(PathEnv env);

}  // namespace quillmar::shell
