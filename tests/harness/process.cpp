#include "harness/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "harness/proc.h"

extern char** environ;

namespace quillmar::harness {
namespace {

using Clock = std::chrono::steady_clock;

int milliseconds_until(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<decltype(left)>(left, 0, 24 * 3600 * 1000));
}

void add_output(posix_spawn_file_actions_t& actions, const Output& output, int fd) {
  if (output.fd() >= 0) {
    posix_spawn_file_actions_adddup2(&actions, output.fd(), fd);
  } else if (!output.path().empty()) {
    posix_spawn_file_actions_addopen(&actions, fd, output.path().c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  } else {
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_WRONLY, 0);
  }
}

pid_t spawn(const Command& command) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (command.in >= 0) {
    posix_spawn_file_actions_adddup2(&actions, command.in, 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  add_output(actions, command.out, 1);
  add_output(actions, command.err, 2);
  if (command.fd3 >= 0) posix_spawn_file_actions_adddup2(&actions, command.fd3, 3);
  posix_spawn_file_actions_addclosefrom_np(&actions, command.fd3 >= 0 ? 4 : 3);
  if (!command.working_dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, command.working_dir.c_str());

  std::vector<std::string> argv_storage{command.program.string()};
  argv_storage.insert(argv_storage.end(), command.args.begin(), command.args.end());
  std::vector<char*> argv;
  for (auto& a : argv_storage) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_storage;
  for (const auto& [k, v] : command.env) env_storage.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : env_storage) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  int rc = posix_spawnp(&pid, command.program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + command.program.string() + ": " + std::strerror(rc));
  return pid;
}

// Reaps exactly the process behind `pidfd` if it has ended (waiting for that if `block`): its raw
// wait status, as waitpid gives it. Nothing while it runs; -1 when it was reaped elsewhere.
std::optional<int> reap(const Pidfd& pidfd, bool block) {
  for (;;) {
    siginfo_t info{};
    if (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd.fd()), &info,
                 WEXITED | (block ? 0 : WNOHANG)) != 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (info.si_pid == 0) return std::nullopt;
    switch (info.si_code) {
      case CLD_EXITED: return (info.si_status & 0xff) << 8;
      case CLD_DUMPED: return info.si_status | 0x80;
      default: return info.si_status;  // CLD_KILLED
    }
  }
}

}  // namespace

Environment minimal_environment() {
  Environment env;
  for (const char* name : {"PATH", "LANG", "ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) env[name] = value;
  }
  if (!env.count("PATH")) env["PATH"] = "/usr/local/bin:/usr/bin:/bin";
  return env;
}

Environment current_environment() {
  Environment env;
  for (char** var = environ; *var != nullptr; ++var) {
    const std::string entry = *var;
    const auto eq = entry.find('=');
    if (eq != std::string::npos) env.emplace(entry.substr(0, eq), entry.substr(eq + 1));
  }
  return env;
}

Pidfd::Pidfd(pid_t pid) : fd_(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))) {}

void Pidfd::signal(int signal) const {
  if (valid()) (void)::syscall(SYS_pidfd_send_signal, fd_.get(), signal, nullptr, 0);
}

bool Pidfd::wait_for_end(std::chrono::milliseconds limit) const {
  if (!valid()) return true;
  const auto deadline = Clock::now() + limit;
  for (;;) {
    pollfd pfd{fd_.get(), POLLIN, 0};
    int rc = ::poll(&pfd, 1, milliseconds_until(deadline));
    if (rc > 0) return true;
    if (rc == 0 || errno != EINTR) return false;
  }
}

Output Output::file(fs::path path) {
  Output output;
  output.path_ = std::move(path);
  return output;
}

Output Output::descriptor(int fd) {
  Output output;
  output.fd_ = fd;
  return output;
}

Process::Process(const Command& command) {
  become_child_subreaper();
  pid_ = spawn(command);
  pidfd_ = Pidfd(pid_);
  if (!pidfd_.valid()) {
    const int error = errno;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    throw std::runtime_error("pidfd_open for " + command.program.string() + ": " + std::strerror(error));
  }
}

Process::Process(const fs::path& program, const std::vector<std::string>& args, const Environment& env,
                 const fs::path& working_dir, const fs::path& stdout_file, const fs::path& stderr_file)
    : Process(Command{program, args, env, working_dir, Output::file(stdout_file), Output::file(stderr_file)}) {}

Process::~Process() {
  if (!status_ && !reaped_elsewhere_) {
    pidfd_.signal(SIGKILL);
    (void)reap(pidfd_, true);
  }
}

void Process::signal(int signal) const {
  if (!status_ && !reaped_elsewhere_) pidfd_.signal(signal);
}

std::optional<int> Process::wait_for_exit(std::chrono::milliseconds limit) {
  if (status_ || reaped_elsewhere_) return status_;
  const auto deadline = Clock::now() + limit;
  for (;;) {
    if (auto status = reap(pidfd_, false)) {
      if (*status >= 0) return status_ = *status;
      reaped_elsewhere_ = true;
      return std::nullopt;
    }
    // The pidfd turns readable when the process ends, a moment before it can be reaped.
    if (Clock::now() >= deadline) return std::nullopt;
    (void)pidfd_.wait_for_end(std::chrono::milliseconds(milliseconds_until(deadline)));
  }
}

std::string describe_exit(int status) {
  if (WIFEXITED(status)) return "exit:" + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal:" + std::to_string(WTERMSIG(status));
  return "unknown";
}

Result<std::string> run_to_end(const Command& command, std::chrono::milliseconds limit) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return make_error(std::string("pipe: ") + std::strerror(errno));
  platform::UniqueFd read_end(fds[0]), write_end(fds[1]);
  Command capture = command;
  capture.out = capture.err = Output::descriptor(write_end.get());
  std::optional<Process> child;
  try {
    child.emplace(capture);
  } catch (const std::exception& e) {
    return make_error(e.what());
  }
  write_end.reset();

  const std::string name = command.program.string();
  const auto deadline = Clock::now() + limit;
  std::string output;
  for (char buffer[4096];;) {
    pollfd pfd{read_end.get(), POLLIN, 0};
    int rc = ::poll(&pfd, 1, milliseconds_until(deadline));
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) return make_error(name + " did not finish in time");  // killed by ~Process
    ssize_t n = ::read(read_end.get(), buffer, sizeof buffer);
    if (n > 0) {
      output.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  auto status = child->wait_for_exit(std::chrono::milliseconds(milliseconds_until(deadline)));
  if (!status) return make_error(name + " did not finish in time");
  const std::string ended = describe_exit(*status);
  if (ended != "exit:0") return make_error(name + " ended with " + ended + ": " + output);
  return output;
}

bool become_child_subreaper() {
  int set = 0;
  if (::prctl(PR_GET_CHILD_SUBREAPER, &set) == 0 && set != 0) return true;
  return ::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
}

void kill_orphans() {
  // Killing one orphan can orphan its own children to us in turn: repeat until none is left.
  for (int round = 0; round < 200; ++round) {
    const pid_t self = ::getpid();
    for (pid_t pid : all_processes()) {
      if (parent_of(pid) == self) ::kill(pid, SIGKILL);
    }
    int status;
    pid_t reaped;
    while ((reaped = ::waitpid(-1, &status, WNOHANG)) > 0) {
    }
    if (reaped < 0 && errno == ECHILD) return;
    std::this_thread::sleep_for(50ms);
  }
}

}  // namespace quillmar::harness
