// A child whose threads can't all be started: it is killed and reaped, and the threads that did
// start end. POSIX children (/bin/sh).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/thread.h"
#include "process/command.h"

namespace quillmar::process {
namespace {

using namespace std::chrono_literals;

// Polls `done` until it holds or `limit` has passed.
template <class Condition>
bool eventually(Condition done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

TEST(SpawnThreads, AThreadThatCannotStartLeavesNoChildAndNoThreadBehind) {
  for (int failing = 1; failing <= 3; ++failing) {
    SCOPED_TRACE("start number " + std::to_string(failing) + " fails");
    std::atomic<int> starts{0}, running{0};
    ThreadStarter starter = [&](std::function<void()> body) -> Result<void> {
      if (++starts == failing) return make_error("no more threads");
      ++running;
      auto started = platform::spawn_detached([&running, body = std::move(body)] {
        body();
        --running;
      });
      if (!started) --running;
      return started;
    };
    Command command;
    command.program = "/bin/sh";
    command.args = {"-c", "echo out; echo err >&2; exec sleep 30"};
    auto spawned = spawn(command, starter);
    ASSERT_FALSE(spawned.ok());
    EXPECT_EQ(spawned.error().message, "cannot start the child's threads: no more threads");

    EXPECT_TRUE(eventually([&] { return running.load() == 0; }, 10s)) << running.load() << " threads still run";
    // Every child of this process has been reaped: no zombie is left for anyone to wait for.
    int status = 0;
    const pid_t left = ::waitpid(-1, &status, WNOHANG);
    EXPECT_EQ(left, -1) << "an unreaped child: " << left;
    EXPECT_EQ(errno, ECHILD);
  }
}

}  // namespace
}  // namespace quillmar::process
