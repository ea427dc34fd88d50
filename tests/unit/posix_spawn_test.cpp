// A child started to end with the thread that spawned it: the system kills it when that thread
// ends, whatever the child does; without it, the child's lifetime is its own. POSIX children.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "platform/process.h"

namespace quillmar::platform {
namespace {

using namespace std::chrono_literals;

// Generous: a killed child is gone within milliseconds, one nobody killed never is.
constexpr auto LIMIT = 10s;

// Spawns `request` on a thread of its own, which ends right after.
Result<SpawnedProcess> spawn_on_a_passing_thread(const SpawnRequest& request) {
  std::optional<Result<SpawnedProcess>> spawned;
  std::thread([&] { spawned.emplace(spawn_with_pipes(request)); }).join();
  return std::move(*spawned);
}

bool ended_within(const OwnedHandle& process, std::chrono::milliseconds limit) {
  pollfd watched{process.get(), POLLIN, 0};
  return ::poll(&watched, 1, static_cast<int>(limit.count())) == 1;
}

TEST(SpawnEndingWithItsThread, TheChildIsKilledWhenTheSpawningThreadEnds) {
  // It ignores its input, SIGTERM and SIGHUP: only the system's SIGKILL ends it.
  SpawnRequest request{"/bin/sh", {"-c", "trap '' TERM HUP; exec sleep 600"}, std::nullopt};
  request.end_with_spawning_thread = true;
  auto child = spawn_on_a_passing_thread(request);
  ASSERT_TRUE(child.ok()) << child.error().message;
  ASSERT_TRUE(ended_within(child->process, LIMIT)) << "the child outlived the thread that spawned it";
  auto status = wait_for_exit(child->process);
  ASSERT_TRUE(status.ok()) << status.error().message;
  EXPECT_EQ(status->signal, SIGKILL);
}

TEST(SpawnEndingWithItsThread, WithoutItTheChildOutlivesTheSpawningThread) {
  SpawnRequest request{"/bin/sh", {"-c", "read line; echo \"still here: $line\""}, std::nullopt};
  auto child = spawn_on_a_passing_thread(request);
  ASSERT_TRUE(child.ok()) << child.error().message;
  // Its answer comes after the thread has gone.
  ASSERT_EQ(::write(child->stdin_write.get(), "yes\n", 4), 4);
  std::string out;
  char buffer[64];
  for (ssize_t got; (got = ::read(child->stdout_read.get(), buffer, sizeof buffer)) > 0;) out.append(buffer, got);
  EXPECT_EQ(out, "still here: yes\n");
  auto status = wait_for_exit(child->process);
  ASSERT_TRUE(status.ok()) << status.error().message;
  EXPECT_EQ(status->code, 0);
}

// What could not be started says what and why, and leaves no child behind.
TEST(SpawnEndingWithItsThread, AMissingProgramOrWorkingDirectoryIsAnError) {
  SpawnRequest missing_program{"/nonexistent/program", {}, std::nullopt};
  missing_program.end_with_spawning_thread = true;
  auto program = spawn_with_pipes(missing_program);
  ASSERT_FALSE(program.ok());
  EXPECT_EQ(program.error().message, "/nonexistent/program: No such file or directory");

  SpawnRequest missing_folder{"/bin/sh", {"-c", "exit 0"}, std::filesystem::path("/nonexistent/folder")};
  missing_folder.end_with_spawning_thread = true;
  auto folder = spawn_with_pipes(missing_folder);
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error().message, "working directory /nonexistent/folder: No such file or directory");
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1) << "a child was left unreaped";
}

}  // namespace
}  // namespace quillmar::platform
