// Child processes with three pipes, tracked by a process file descriptor.
//
// A pidfd names exactly one process for as long as it is held, so signalling through it can never
// hit an unrelated process that reused a reaped PID.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"
#include "platform/unique_fd.h"

namespace quillmar::platform {

struct SpawnRequest {
  std::filesystem::path program;
  std::vector<std::string> args;  // not counting the program itself
  std::optional<std::filesystem::path> working_dir;
};

struct SpawnedProcess {
  int pid = -1;
  UniqueFd pidfd;
  UniqueFd stdin_write;
  UniqueFd stdout_read;
  UniqueFd stderr_read;
};

// Starts the program with the environment unchanged, three fresh pipes as its standard streams and
// every other descriptor closed. A missing program or working directory is an error.
Result<SpawnedProcess> spawn_with_pipes(const SpawnRequest& request);

struct ExitStatus {
  std::optional<int> code;    // set when the process exited
  std::optional<int> signal;  // set when a signal ended it
};

// Blocks until the process ends and reaps it.
Result<ExitStatus> wait_for_exit(int pidfd);

// Sends SIGKILL. A process that has already ended counts as success.
Result<void> kill_process(int pidfd);

}  // namespace quillmar::platform
