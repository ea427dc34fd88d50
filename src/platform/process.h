// Child processes with three pipes, tracked by a process handle.
//
// The process handle (a pidfd on Linux, a process HANDLE on Windows) names exactly one process for
// as long as it is held, so killing through it can never hit an unrelated process that reused the
// number of one that ended.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"
#include "platform/handle.h"

namespace quillmar::platform {

struct SpawnRequest {
  std::filesystem::path program;
  std::vector<std::string> args;  // not counting the program itself
  std::optional<std::filesystem::path> working_dir;
  // The child and whatever it starts are told apart from this process's other children: on POSIX
  // the child leads a session of its own (its id is the child's pid), on Windows it is created in
  // a job object of its own (SpawnedProcess::group), before it runs any of its own code. Neither
  // ends the child with anything: its lifetime is its own.
  bool own_group = false;
  // The system ends the child (SIGKILL, without its help) when the spawning side ends, however it
  // ends, SIGKILL included. On Linux that is the calling thread (the parent-death signal follows the
  // thread that forked): spawn from a thread that lives as long as the process, such as the UI
  // thread. What the child starts itself is not covered. On Windows it is this process: the child
  // is created in a job object (SpawnedProcess::group) that ends it and everything it started once
  // this process's handle to the job closes, released or with this process, however it ends.
  bool end_with_spawning_thread = false;
};

struct SpawnedProcess {
  int pid = -1;
  OwnedHandle process;
  // Windows, with own_group or end_with_spawning_thread: the job object (its processes end when it
  // closes, with end_with_spawning_thread); otherwise none.
  OwnedHandle group;
  OwnedHandle stdin_write;
  OwnedHandle stdout_read;
  OwnedHandle stderr_read;
};

// Starts the program with the environment unchanged, no console window, three fresh pipes as its
// standard streams and nothing else inherited. A missing program or working directory is an error.
Result<SpawnedProcess> spawn_with_pipes(const SpawnRequest& request);

struct ExitStatus {
  std::optional<int> code;    // set when the process exited
  std::optional<int> signal;  // set when a signal ended it
};

// Blocks until the process ends (and reaps it, where the system asks for that).
Result<ExitStatus> wait_for_exit(const OwnedHandle& process);

// Ends the process at once: SIGKILL on POSIX, TerminateProcess with exit code 1 on Windows. A
// process that has already ended counts as success.
Result<void> kill_process(const OwnedHandle& process);

}  // namespace quillmar::platform
