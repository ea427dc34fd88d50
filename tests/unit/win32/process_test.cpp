// Child processes on Windows: CreateProcessW with CREATE_NO_WINDOW, a working directory, three
// pipes and nothing else inherited; kill as TerminateProcess with exit code 1.
#include <windows.h>

#include <array>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "process/command.h"
#include "win32_test_support.h"

namespace quillmar::win32_testing {
namespace {

using process::CommandChild;

Outcome run(process::Command command) {
  auto spawned = process::spawn(std::move(command));
  EXPECT_TRUE(spawned.ok()) << spawned.error().message;
  if (!spawned) return {};
  return collect(spawned->events);
}

TEST(Win32Spawn, TheChildRunsInItsWorkingDirectory) {
  TempFolder folder(L" _up_ \u00e9\u65e5");
  auto command = test_child({"cwd"});
  command.current_dir(folder.path());
  Outcome outcome = run(std::move(command));
  EXPECT_EQ(outcome.out, utf8(folder.path()) + "\n");
  ASSERT_TRUE(outcome.terminated.has_value());
  EXPECT_EQ(outcome.terminated->exit_code, 0);
}

TEST(Win32Spawn, TheStandardStreamsArePipesAndThereIsNoConsoleWindow) {
  Outcome outcome = run(test_child({"std-handles"}));
  EXPECT_EQ(outcome.out, "pipe\npipe\npipe\nno console window\n");
  EXPECT_TRUE(outcome.errors.empty());
}

TEST(Win32Spawn, TheExitCodeIsReported) {
  Outcome outcome = run(test_child({"exit", "7"}));
  ASSERT_TRUE(outcome.terminated.has_value());
  EXPECT_EQ(outcome.terminated->exit_code, 7);
  EXPECT_FALSE(outcome.terminated->exit_signal.has_value());
}

TEST(Win32Spawn, ArgumentsReachTheChildUnchanged) {
  const std::vector<std::string> args = {
      "plain", "two words", "", "quote\"inside", "trailing\\", "back\\\\slashes\\\"quote", "tab\there",
      "\\\\server\\share\\", "caf\u00e9 \u65e5\u672c", "\"quoted\"",
  };
  std::vector<std::string> child_args = {"args"};
  child_args.insert(child_args.end(), args.begin(), args.end());
  std::string expected;
  for (const auto& arg : args) expected += std::to_string(arg.size()) + ":" + arg + "\n";
  EXPECT_EQ(run(test_child(child_args)).out, expected);
}

TEST(Win32Spawn, AMissingProgramOrWorkingDirectoryIsAnError) {
  TempFolder folder;
  process::Command missing_program;
  missing_program.program = folder.path() / L"lan-server.exe";
  missing_program.current_dir(folder.path());
  auto first = process::spawn(std::move(missing_program));
  ASSERT_FALSE(first.ok());
  EXPECT_NE(first.error().message.find("lan-server.exe: "), std::string::npos) << first.error().message;
  EXPECT_NE(first.error().message.find("(os error 2)"), std::string::npos) << first.error().message;

  auto missing_folder = test_child({"exit", "0"});
  missing_folder.current_dir(folder.path() / L"_up_");
  auto second = process::spawn(std::move(missing_folder));
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().message.rfind("working directory " + utf8(folder.path() / L"_up_") + ": ", 0), 0u)
      << second.error().message;
}

TEST(Win32Spawn, ADroppedReceiverStillDrainsThePipesSoTheChildNeverBlocks) {
  auto spawned = process::spawn(test_child({"flood", "8388608"}));
  ASSERT_TRUE(spawned.ok()) << spawned.error().message;
  const int pid = spawned->child.pid();
  { auto dropped = std::move(spawned->events); }
  // The facility's waiter holds the process handle, so the id can't name another process yet.
  HANDLE process = ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  ASSERT_NE(process, nullptr);
  // A blocked child would never end; the bound only turns that fault into a failure.
  EXPECT_EQ(::WaitForSingleObject(process, 120000), WAIT_OBJECT_0);
  DWORD code = 99;
  EXPECT_TRUE(::GetExitCodeProcess(process, &code));
  EXPECT_EQ(code, 0u);
  ::CloseHandle(process);
}

TEST(Win32Kill, AKilledChildEndsWithExitCodeOne) {
  auto running = process::spawn(test_child({"sleep"}));
  ASSERT_TRUE(running.ok()) << running.error().message;
  EXPECT_TRUE(CommandChild::kill(std::move(running->child)).ok());
  Outcome outcome = collect(running->events);
  ASSERT_TRUE(outcome.terminated.has_value());
  EXPECT_EQ(outcome.terminated->exit_code, 1);
}

TEST(Win32Kill, KillingAChildThatHasEndedSucceeds) {
  auto ended = process::spawn(test_child({"exit", "0"}));
  ASSERT_TRUE(ended.ok()) << ended.error().message;
  Outcome outcome = collect(ended->events);  // the waiter has seen the end
  ASSERT_TRUE(outcome.terminated.has_value());
  EXPECT_EQ(outcome.terminated->exit_code, 0);
  EXPECT_TRUE(CommandChild::kill(std::move(ended->child)).ok());
}

TEST(Win32Kill, TheSeamTerminatesOnlyThroughItsOwnHandleAndKeepsTheExitCode) {
  platform::SpawnRequest request{test_child_path(), {"exit", "5"}, std::nullopt};
  auto spawned = platform::spawn_with_pipes(request);
  ASSERT_TRUE(spawned.ok()) << spawned.error().message;
  auto status = platform::wait_for_exit(spawned->process);
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(status->code, 5);
  // Terminating an ended process is refused by Windows; the seam counts it as done, and the
  // exit code stays the one the process ended with.
  EXPECT_TRUE(platform::kill_process(spawned->process).ok());
  DWORD code = 0;
  ASSERT_TRUE(::GetExitCodeProcess(spawned->process.get(), &code));
  EXPECT_EQ(code, 5u);
}

// A server that never reads its standard input ends with the launcher all the same: the job it was
// created in ends it, and what it started, once the launcher's handle to the job closes (the
// launcher letting it go here; the system closes it when the launcher ends by any path). The child
// and its copy only sleep: neither reads its input, nor ends of its own.
TEST(Win32Spawn, ReleasingTheJobOfAChildThatEndsWithItsSpawnerEndsItAndWhatItStarted) {
  platform::SpawnRequest request{test_child_path(), {"start-sleeper"}, std::nullopt, /*own_group=*/true,
                                 /*end_with_spawning_thread=*/true};
  auto spawned = platform::spawn_with_pipes(request);
  ASSERT_TRUE(spawned.ok()) << spawned.error().message;
  ASSERT_TRUE(spawned->group.valid());
  std::string line;
  char buffer[64];
  while (line.find('\n') == std::string::npos) {
    auto read = platform::read_pipe(spawned->stdout_read, buffer, sizeof buffer);
    ASSERT_TRUE(read.ok() && *read > 0) << "the child ended before it named the copy it started";
    line.append(buffer, *read);
  }
  const DWORD grandchild_pid = static_cast<DWORD>(std::stoul(line));
  platform::OwnedHandle grandchild(::OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, grandchild_pid));
  ASSERT_TRUE(grandchild.valid()) << "the copy " << grandchild_pid << " cannot be opened";
  // Both still run while the group is held.
  ASSERT_EQ(::WaitForSingleObject(spawned->process.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
  ASSERT_EQ(::WaitForSingleObject(grandchild.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));

  spawned->group.reset();
  const DWORD child_end = ::WaitForSingleObject(spawned->process.get(), 60000);
  const DWORD grandchild_end = ::WaitForSingleObject(grandchild.get(), 60000);
  EXPECT_EQ(child_end, static_cast<DWORD>(WAIT_OBJECT_0)) << "the child outlived its group";
  EXPECT_EQ(grandchild_end, static_cast<DWORD>(WAIT_OBJECT_0)) << "what the child started outlived its group";
  // Whatever outlived the group ends here, so that no test leaves it running.
  (void)platform::kill_process(spawned->process);
  (void)platform::kill_process(grandchild);
}

// Handles of this process that any child could inherit: the write ends of pipes whose read ends
// stay here, so a byte that arrives proves the child could use the handle.
class InheritableHandles : public testing::Test {
 protected:
  static constexpr std::size_t COUNT = 4;

  void SetUp() override {
    for (auto& probe : probes_) {
      SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
      HANDLE read_end = nullptr, write_end = nullptr;
      ASSERT_TRUE(::CreatePipe(&read_end, &write_end, &inheritable, 0));
      probe.read_end.reset(read_end);
      probe.write_end.reset(write_end);
      ASSERT_TRUE(::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0));
    }
  }

  std::vector<std::string> write_to_every_probe() const {
    std::vector<std::string> args = {"write-to"};
    for (const auto& probe : probes_) {
      args.push_back(std::to_string(reinterpret_cast<std::uintptr_t>(probe.write_end.get())));
    }
    return args;
  }

  // How many probes received the child's byte; closes this process's write ends first.
  std::size_t probes_reached() {
    std::size_t reached = 0;
    for (auto& probe : probes_) {
      probe.write_end.reset();
      DWORD available = 0;
      // A pipe without data whose every writer is gone reports that as a broken pipe.
      if (!::PeekNamedPipe(probe.read_end.get(), nullptr, 0, nullptr, &available, nullptr)) {
        EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
        available = 0;
      }
      if (available > 0) ++reached;
    }
    return reached;
  }

  struct Probe {
    platform::OwnedHandle read_end;
    platform::OwnedHandle write_end;
  };
  std::array<Probe, COUNT> probes_;
};

TEST_F(InheritableHandles, ReachAChildThatInheritsEverything) {
  // The probe itself: a child started the naive way gets every inheritable handle.
  std::vector<std::wstring> words = {test_child_path().native()};
  for (const auto& arg : write_to_every_probe()) words.push_back(platform::win32::utf16_from_utf8(arg).value());
  std::wstring line;
  for (const auto& word : words) line += (line.empty() ? L"" : L" ") + word;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  ASSERT_TRUE(::CreateProcessW(test_child_path().c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                               nullptr, nullptr, &startup, &info));
  platform::OwnedHandle process(info.hProcess), thread(info.hThread);
  ASSERT_EQ(::WaitForSingleObject(process.get(), 60000), WAIT_OBJECT_0);
  EXPECT_EQ(probes_reached(), COUNT);
}

TEST_F(InheritableHandles, NeverReachAChildStartedWithItsThreePipes) {
  Outcome outcome = run(test_child(write_to_every_probe()));
  ASSERT_TRUE(outcome.terminated.has_value());
  EXPECT_EQ(outcome.terminated->exit_code, 0);
  EXPECT_EQ(probes_reached(), 0u) << "the child reported:\n" << outcome.out;
}

}  // namespace
}  // namespace quillmar::win32_testing
