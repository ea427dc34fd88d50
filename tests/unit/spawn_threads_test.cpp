// A child whose threads can't all be started: it is killed and reaped, and the threads that did
// start end. POSIX children (/bin/sh).
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <vector>

#include "platform/thread.h"
#include "platform/unique_fd.h"
#include "process/command.h"

namespace quillmar::process {
namespace {

using namespace std::chrono_literals;

// Generous: a killed child is gone within milliseconds, one nobody killed never is.
constexpr auto LIMIT = 10s;

// The children of this process as /proc lists them, whichever of its threads started them.
std::vector<pid_t> children_of_this_process() {
  std::vector<pid_t> children;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream in(task.path() / "children");
    for (pid_t pid = 0; in >> pid;) children.push_back(pid);
  }
  return children;
}

// Whether the process behind `pidfd` has ended (a pidfd turns readable then) within `limit`.
bool ends_within(const platform::UniqueFd& pidfd, std::chrono::milliseconds limit) {
  pollfd entry{pidfd.get(), POLLIN, 0};
  int rc;
  do {
    rc = ::poll(&entry, 1, static_cast<int>(limit.count()));
  } while (rc < 0 && errno == EINTR);
  return rc == 1;
}

// The threads the starter below started that have not ended yet.
class RunningThreads {
 public:
  void started() {
    std::lock_guard lock(mutex_);
    ++count_;
  }
  void ended() {
    std::lock_guard lock(mutex_);
    --count_;
    changed_.notify_all();
  }
  bool all_end_within(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return count_ == 0; });
  }
  int count() {
    std::lock_guard lock(mutex_);
    return count_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

TEST(SpawnThreads, AThreadThatCannotStartLeavesNoChildAndNoThreadBehind) {
  for (int failing = 1; failing <= 3; ++failing) {
    SCOPED_TRACE("start number " + std::to_string(failing) + " fails");
    RunningThreads running;
    int starts = 0;
    // The child, held by a pidfd of the test's own from the moment its thread fails to start:
    // whether it ends is asked of the process itself, not of how long anything took.
    platform::UniqueFd child;
    pid_t child_pid = 0;
    ThreadStarter starter = [&](std::function<void()> body) -> Result<void> {
      if (++starts == failing) {
        const auto children = children_of_this_process();
        if (children.size() == 1) {
          child_pid = children.front();
          child.reset(static_cast<int>(::syscall(SYS_pidfd_open, child_pid, 0)));
        }
        return make_error("no more threads");
      }
      running.started();
      auto started = platform::spawn_detached([&running, body = std::move(body)] {
        body();
        running.ended();
      });
      if (!started) running.ended();
      return started;
    };
    Command command;
    command.program = "/bin/sh";
    // Never ends by itself, not even when it writes to a pipe whose reader is gone: once it is
    // gone, it was killed.
    command.args = {"-c", "trap '' PIPE; echo out; echo err >&2; exec sleep infinity"};
    // On a thread of its own: a spawn() that waits for a child nobody killed would never return.
    auto spawning = std::async(std::launch::async, [&] { return spawn(command, starter); });
    const bool returned = spawning.wait_for(LIMIT) == std::future_status::ready;
    ASSERT_TRUE(child.valid()) << "the child was not found when its thread failed to start";
    const bool gone = ends_within(child, LIMIT);
    if (!gone) ::syscall(SYS_pidfd_send_signal, child.get(), SIGKILL, nullptr, 0);  // the test's own clean-up
    EXPECT_TRUE(returned) << "spawn() waits for a child it did not kill";
    EXPECT_TRUE(gone) << "the child " << child_pid << " still runs: it was not killed";
    auto spawned = spawning.get();
    ASSERT_FALSE(spawned.ok());
    EXPECT_EQ(spawned.error().message, "cannot start the child's threads: no more threads");

    EXPECT_TRUE(running.all_end_within(LIMIT)) << running.count() << " threads still run";
    // Every child of this process has been reaped: no zombie is left for anyone to wait for.
    int status = 0;
    const pid_t left = ::waitpid(-1, &status, WNOHANG);
    EXPECT_EQ(left, -1) << "an unreaped child: " << left;
    EXPECT_EQ(errno, ECHILD);
  }
}

}  // namespace
}  // namespace quillmar::process
