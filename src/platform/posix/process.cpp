#include "platform/process.h"

#include "platform/unique_fd.h"

#include <fcntl.h>
#include <signal.h>
#include <linux/close_range.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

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

// Why the child could not become the program, as it tells its parent through the report pipe
// before it ends.
struct ChildFailure {
  enum Stage : int { WorkingDirectory, Streams, Descriptors, ParentGone, Exec } stage;
  int error;
};

// Everything the child needs, made before the fork: after it, the child of a process with many
// threads may only make async-signal-safe calls (no allocation, no locks) until it execs.
struct ChildPlan {
  const char* program;
  char* const* argv;
  const char* working_dir;  // null: the parent's
  int stdin_fd, stdout_fd, stderr_fd;
  int report_fd;  // close-on-exec: its end tells the parent the exec happened
  bool own_session;
  pid_t end_with;  // 0, or the parent whose spawning thread's end kills the child
};

[[noreturn]] void fail_in_child(const ChildPlan& plan, ChildFailure::Stage stage) {
  const ChildFailure failure{stage, errno};
  ssize_t written;
  do {
    written = ::write(plan.report_fd, &failure, sizeof failure);
  } while (written < 0 && errno == EINTR);
  ::_exit(127);
}

// The child between fork and exec: async-signal-safe calls only.
[[noreturn]] void become_program(const ChildPlan& plan) {
  // Default dispositions for every signal (exec keeps the ignored ones ignored), then the empty
  // mask just before the exec: whatever this process or a toolkit it uses changed.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  for (int signal = 1; signal < NSIG; ++signal) (void)::sigaction(signal, &default_action, nullptr);
  if (plan.own_session) (void)::setsid();
  if (plan.end_with != 0) {
    // The kernel sends it when the thread that forked ends, which is the launcher's end only for a
    // thread that lives as long as the launcher. A parent that went before this line is no longer
    // ours to ask: the child was given to another process, and ends now.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail_in_child(plan, ChildFailure::ParentGone);
    if (::getppid() != plan.end_with) ::_exit(127);
  }
  if (plan.working_dir != nullptr && ::chdir(plan.working_dir) != 0)
    fail_in_child(plan, ChildFailure::WorkingDirectory);
  // The pipe ends are numbered 3 or higher: dup2 onto 0, 1 and 2 clears their close-on-exec.
  if (::dup2(plan.stdin_fd, STDIN_FILENO) < 0 || ::dup2(plan.stdout_fd, STDOUT_FILENO) < 0 ||
      ::dup2(plan.stderr_fd, STDERR_FILENO) < 0) {
    fail_in_child(plan, ChildFailure::Streams);
  }
  // Nothing but the three pipes reaches the program, whatever else this process has open. Marked
  // rather than closed: the report pipe must stay open until the exec.
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) fail_in_child(plan, ChildFailure::Descriptors);
  sigset_t none;
  sigemptyset(&none);
  (void)::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(plan.program, plan.argv, environ);
  fail_in_child(plan, ChildFailure::Exec);
}

// Blocks every signal of the calling thread while it lives: a signal that came between the fork and
// the child's reset would run one of this process's handlers in the child.
class SignalsBlocked {
 public:
  SignalsBlocked() {
    sigset_t all;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &before_);
  }
  ~SignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;

 private:
  sigset_t before_;
};

}  // namespace

// posix_spawn has no way to give the child a parent-death signal, so this forks: the child runs
// become_program, and tells through a close-on-exec pipe why it could not exec, if it could not.
Result<SpawnedProcess> spawn_with_pipes(const SpawnRequest& request) {
  UniqueFd child_stdin, child_stdout, child_stderr, stdin_write, stdout_read, stderr_read, report_read, report_write;
  if (auto r = make_pipe(child_stdin, stdin_write); !r) return r.error();
  if (auto r = make_pipe(stdout_read, child_stdout); !r) return r.error();
  if (auto r = make_pipe(stderr_read, child_stderr); !r) return r.error();
  if (auto r = make_pipe(report_read, report_write); !r) return r.error();

  std::string program = request.program.string();
  std::vector<char*> argv;
  argv.push_back(program.data());
  std::vector<std::string> args = request.args;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const std::string working_dir = request.working_dir ? request.working_dir->string() : std::string();

  const ChildPlan plan{program.c_str(),    argv.data(),        request.working_dir ? working_dir.c_str() : nullptr,
                       child_stdin.get(),  child_stdout.get(), child_stderr.get(),
                       report_write.get(), request.own_group,  request.end_with_spawning_thread ? ::getpid() : 0};
  pid_t pid;
  {
    SignalsBlocked blocked;
    pid = ::fork();
    if (pid == 0) become_program(plan);
  }
  if (pid < 0) return errno_error(errno);
  report_write.reset();
  child_stdin.reset();
  child_stdout.reset();
  child_stderr.reset();

  ChildFailure failure{};
  ssize_t got;
  do {
    got = ::read(report_read.get(), &failure, sizeof failure);
  } while (got < 0 && errno == EINTR);
  if (got != 0) {
    // The child did not become the program (or its report broke): it has ended, or ends now.
    if (got != static_cast<ssize_t>(sizeof failure)) ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    if (got != static_cast<ssize_t>(sizeof failure)) return make_error(program + ": the child's report was cut short");
    switch (failure.stage) {
      case ChildFailure::WorkingDirectory:
        return make_error("working directory " + working_dir + ": " + std::strerror(failure.error));
      case ChildFailure::Streams: return make_error(program + ": standard streams: " + std::strerror(failure.error));
      case ChildFailure::Descriptors:
        return make_error(program + ": closing inherited descriptors: " + std::strerror(failure.error));
      case ChildFailure::ParentGone:
        return make_error(program + ": parent-death signal: " + std::strerror(failure.error));
      case ChildFailure::Exec: return make_error(program + ": " + std::strerror(failure.error));
    }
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
