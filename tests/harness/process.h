// Programs started by the tests and the benchmarks: exactly the environment they are given, their
// output where they are told, a pidfd for each, and nothing of them left running afterwards.
//
// Whoever starts a Process becomes a child subreaper (become_child_subreaper), so what the
// program leaves running when it ends (the launcher's server, the web engine's helpers) is
// re-parented here rather than to init, and kill_orphans() ends and reaps it.
//
// Setting something up that fails (a program that cannot start) throws std::runtime_error, which
// fails the test with its message; a wait or a query whose answer may be "no" returns that answer.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/result.h"
#include "platform/unique_fd.h"

namespace quillmar::harness {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Names and values; a program started from one sees exactly these variables.
using Environment = std::map<std::string, std::string>;

// PATH (a plain one when this process has none), LANG and the sanitizers' options of this
// process: what a program started for a test gets before the test adds its own.
Environment minimal_environment();
// Every variable of this process.
Environment current_environment();

// One process, held by a pidfd: a signal sent through it never reaches another process that got
// the number of one that ended.
class Pidfd {
 public:
  Pidfd() = default;
  // Invalid when the process has already gone (or the system has no pidfds).
  explicit Pidfd(pid_t pid);

  bool valid() const { return fd_.valid(); }
  // Readable once the process has ended: to poll() beside other descriptors.
  int fd() const { return fd_.get(); }
  // Sends `signal` to the process; nothing when the pidfd is invalid or the process has ended.
  void signal(int signal) const;
  // Whether the process ended within `limit` (at once for an invalid pidfd). A signal that
  // interrupts the wait does not end it.
  bool wait_for_end(std::chrono::milliseconds limit) const;

 private:
  platform::UniqueFd fd_;
};

// Where a child's standard output or error goes: nowhere (/dev/null), appended to a file (created
// when missing), or into a descriptor of ours that stays open while the child starts.
class Output {
 public:
  Output() = default;
  static Output file(fs::path path);
  static Output descriptor(int fd);

  const fs::path& path() const { return path_; }
  int fd() const { return fd_; }

 private:
  fs::path path_;
  int fd_ = -1;
};

// What to start. Standard input is /dev/null unless `in` is given; no descriptor of ours is
// inherited but `in` and `fd3`.
struct Command {
  fs::path program{};  // looked up in this process's PATH when the name has no slash
  std::vector<std::string> args{};  // not counting the program itself
  Environment env{};
  fs::path working_dir{};  // empty: ours
  Output out{}, err{};
  int fd3 = -1;  // handed to the child as its descriptor 3 (a pipe it reports on, say)
  int in = -1;   // handed to the child as its standard input (a pipe whose other end we hold, say)
};

// A child process. Ending it is its owner's business: the destructor kills it if it still runs.
class Process {
 public:
  // Throws std::runtime_error when the program cannot be started.
  explicit Process(const Command& command);
  // The common case: output appended to two files.
  Process(const fs::path& program, const std::vector<std::string>& args, const Environment& env,
          const fs::path& working_dir, const fs::path& stdout_file, const fs::path& stderr_file);
  ~Process();  // SIGKILLs and reaps the process if it still runs
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  const Pidfd& pidfd() const { return pidfd_; }
  // Sends `signal` to the process, unless it has been reaped.
  void signal(int signal) const;
  // The raw wait status if the process ended within `limit` (it is then reaped); nothing if it
  // still runs, or if something else reaped it (kill_orphans).
  std::optional<int> wait_for_exit(std::chrono::milliseconds limit);

 private:
  pid_t pid_ = -1;
  Pidfd pidfd_;
  std::optional<int> status_;
  bool reaped_elsewhere_ = false;
};

// How a process ended, from its raw wait status: "exit:N" or "signal:N".
std::string describe_exit(int status);

// Runs a short program to its end; what it wrote to its standard output and error together.
// (`command.out` and `.err` are not used.) An error when it cannot start, is still running after
// `limit` (it is killed then) or ends with anything but status 0 (the error has its output).
Result<std::string> run_to_end(const Command& command, std::chrono::milliseconds limit);

// Makes this process the reaper of its descendants' orphans (PR_SET_CHILD_SUBREAPER). Whether it
// is one; errno says why not. Asking again costs nothing.
bool become_child_subreaper();

// Kills and reaps every child of this process: what it started and what was orphaned to it (a
// child subreaper's). Repeats while killing one orphans others to us. Direct children only, so
// nothing outside this process's own tree is touched.
void kill_orphans();

// Checks `done` every 50 ms until it holds or `limit` has passed; whether it held. A bound on a
// wait for something outside this process, never a timing assertion.
template <class Predicate>
bool poll_until(std::chrono::milliseconds limit, Predicate done) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
}

}  // namespace quillmar::harness
