#include "platform/process.h"

#include "platform/unique_fd.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

#ifndef P_PIDFD
#define P_PIDFD 3
#endif

namespace quillmar::platform {
namespace {

Error errno_error(int err) { return make_error(std::strerror(err)); }

// Pipe ends numbered 3 or higher: a dup2 onto 0, 1 or 2 then always clears close-on-exec, even
// when this process was started with some of its standard streams closed.
Result<void> make_pipe(UniqueFd& read_end, UniqueFd& write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return errno_error(errno);
  UniqueFd raw_read(fds[0]), raw_write(fds[1]);
  int high_read = ::fcntl(raw_read.get(), F_DUPFD_CLOEXEC, 3);
  if (high_read < 0) return errno_error(errno);
  read_end.reset(high_read);
  int high_write = ::fcntl(raw_write.get(), F_DUPFD_CLOEXEC, 3);
  if (high_write < 0) return errno_error(errno);
  write_end.reset(high_write);
  return ok();
}

struct FileActions {
  posix_spawn_file_actions_t actions;
  bool initialised = false;
  ~FileActions() {
    if (initialised) posix_spawn_file_actions_destroy(&actions);
  }
};

}  // namespace

Result<SpawnedProcess> spawn_with_pipes(const SpawnRequest& request) {
  UniqueFd child_stdin, child_stdout, child_stderr, stdin_write, stdout_read, stderr_read;
  if (auto r = make_pipe(child_stdin, stdin_write); !r) return r.error();
  if (auto r = make_pipe(stdout_read, child_stdout); !r) return r.error();
  if (auto r = make_pipe(stderr_read, child_stderr); !r) return r.error();

  FileActions fa;
  if (int rc = posix_spawn_file_actions_init(&fa.actions); rc != 0) return errno_error(rc);
  fa.initialised = true;
  int rc = 0;
  if (request.working_dir) rc = posix_spawn_file_actions_addchdir_np(&fa.actions, request.working_dir->c_str());
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&fa.actions, child_stdin.get(), STDIN_FILENO);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&fa.actions, child_stdout.get(), STDOUT_FILENO);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&fa.actions, child_stderr.get(), STDERR_FILENO);
  // Nothing but the three pipes reaches the child, whatever else this process has open.
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&fa.actions, 3);
  if (rc != 0) return errno_error(rc);

  posix_spawnattr_t attr;
  if (int arc = posix_spawnattr_init(&attr); arc != 0) return errno_error(arc);
  // The child starts with default signal dispositions and an empty mask, whatever this process
  // (or a toolkit it uses) changed.
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (request.own_group) flags |= POSIX_SPAWN_SETSID;
  posix_spawnattr_setflags(&attr, flags);

  std::string program = request.program.string();
  std::vector<char*> argv;
  argv.push_back(program.data());
  std::vector<std::string> args = request.args;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  rc = posix_spawn(&pid, program.c_str(), &fa.actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    if (request.working_dir && rc == ENOENT) {
      std::error_code ec;
      if (!std::filesystem::is_directory(*request.working_dir, ec)) {
        return make_error("working directory " + request.working_dir->string() + ": " + std::strerror(rc));
      }
    }
    return make_error(program + ": " + std::strerror(rc));
  }
  SpawnedProcess process;
  process.pid = pid;
  process.stdin_write.reset(stdin_write.release());
  process.stdout_read.reset(stdout_read.release());
  process.stderr_read.reset(stderr_read.release());

  // The child is ours and not yet reaped, so its PID cannot have been reused here.
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) {
    int err = errno;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return make_error(std::string("pidfd_open: ") + std::strerror(err));
  }
  ::fcntl(pidfd, F_SETFD, FD_CLOEXEC);
  process.process.reset(pidfd);
  return process;
}

Result<ExitStatus> wait_for_exit(const OwnedHandle& process) {
  const int pidfd = process.get();
  siginfo_t info{};
  int rc;
  do {
    rc = ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd), &info, WEXITED);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return errno_error(errno);
  ExitStatus status;
  if (info.si_code == CLD_EXITED) {
    status.code = info.si_status;
  } else {
    status.signal = info.si_status;
  }
  return status;
}

Result<void> kill_process(const OwnedHandle& process) {
  if (::syscall(SYS_pidfd_send_signal, process.get(), SIGKILL, nullptr, 0) == 0) return ok();
  if (errno == ESRCH) return ok();
  return errno_error(errno);
}

}  // namespace quillmar::platform
