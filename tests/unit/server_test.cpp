#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>
#include <utility>

#include "app/facilities/shell_facility.h"
#include "app/server.h"
#include "fake_backend.h"
#include "process/command.h"

namespace quillmar::app {
namespace {

namespace fs = std::filesystem;
using process::Command;
using process::CommandEvent;
using process::Platform;

struct TempDir {
  fs::path path;
  TempDir() {
    char tmpl[] = "/tmp/quillmar-unit-XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path); }
};

Command shell_command(std::string script) {
  Command command;
  command.program = "/bin/sh";
  command.args = {"-c", std::move(script)};
  return command;
}

// Everything the child wrote on stdout, and how it ended.
struct Outcome {
  std::string out;
  CommandEvent terminated{CommandEvent::Kind::Error, {}, std::nullopt, std::nullopt};
};

Outcome collect(process::EventReceiver& events) {
  Outcome outcome;
  while (auto event = events.recv()) {
    if (event->kind == CommandEvent::Kind::Stdout) outcome.out += event->data;
    if (event->kind == CommandEvent::Kind::Terminated) outcome.terminated = *event;
  }
  return outcome;
}

TEST(CompanionPath, SitsBesideTheExecutable) {
  struct Case {
    const char* exe;
    const char* name;
    Platform platform;
    const char* expected;
  };
  const Case cases[] = {
      {"/opt/quillmar/quillmar", "lan-server", Platform::Linux, "/opt/quillmar/lan-server"},
      {"/opt/quillmar/deps/quillmar", "lan-server", Platform::Linux, "/opt/quillmar/lan-server"},
      {"/opt/deps/quillmar/quillmar", "lan-server", Platform::Linux, "/opt/deps/quillmar/lan-server"},
      {"/opt/quillmar/Deps/quillmar", "lan-server", Platform::Linux, "/opt/quillmar/Deps/lan-server"},
      {"/opt/quillmar/quillmar", "lan-server", Platform::Windows, "/opt/quillmar/lan-server.exe"},
      {"/opt/quillmar/deps/quillmar.exe", "lan-server", Platform::Windows, "/opt/quillmar/lan-server.exe"},
      {"/opt/quillmar/quillmar.exe", "lan-server.exe", Platform::Windows, "/opt/quillmar/lan-server.exe"},
      {"/opt/quillmar/quillmar.exe", "lan-server.EXE", Platform::Windows, "/opt/quillmar/lan-server.EXE.exe"},
      {"/opt/quillmar/quillmar", "lan-server.exe", Platform::Linux, "/opt/quillmar/lan-server.exe"},
  };
  for (const auto& c : cases) {
    auto path = process::companion_path(c.exe, c.name, c.platform);
    ASSERT_TRUE(path.ok()) << c.exe;
    EXPECT_EQ(path->string(), c.expected) << c.exe << " + " << c.name;
  }
  EXPECT_FALSE(process::companion_path("quillmar", "lan-server", Platform::Linux).ok());
  EXPECT_FALSE(process::companion_path("", "lan-server", Platform::Linux).ok());
}

TEST(CompanionPath, TheLogShowsThePathAsTextOrNothingWhenItIsNotUnicode) {
  struct Case {
    std::string path;
    std::string shown;
  };
  const Case cases[] = {
      {"/opt/quillmar/lan-server", "/opt/quillmar/lan-server"},
      {"/home/j\xc3\xb6rg/\xe6\x97\xa5\xe6\x9c\xac/lan-server", "/home/j\xc3\xb6rg/\xe6\x97\xa5\xe6\x9c\xac/lan-server"},
      {"/home/j\xf6rg/lan-server", ""},           // Latin-1 bytes
      {"/opt/\xc0\xaf/lan-server", ""},          // an overlong '/'
      {"/opt/\xed\xa0\x80/lan-server", ""},     // an encoded surrogate
      {"/opt/quillmar\xe6\x97/lan-server", ""},   // cut short
  };
  for (const auto& c : cases) EXPECT_EQ(process::path_log_text(c.path), c.shown) << c.path;
}

TEST(Spawn, TheChildGetsItsWorkingDirectoryArgumentsAndOnlyThreePipes) {
  TempDir dir;
  // A descriptor of ours without close-on-exec must not reach the child either.
  int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 3);
  auto command = shell_command(
      "pwd; echo \"$#\"; for n in $(seq 0 64); do [ -e /proc/$$/fd/$n ] && echo $n; done;"
      " for n in 0 1 2; do [ -p /proc/$$/fd/$n ] && echo pipe$n; done; exit 7");
  command.current_dir(dir.path);
  auto spawned = process::spawn(std::move(command));
  ::close(leaked);
  ASSERT_TRUE(spawned.ok()) << spawned.error().message;
  Outcome outcome = collect(spawned->events);
  EXPECT_EQ(outcome.out, dir.path.string() + "\n0\n0\n1\n2\npipe0\npipe1\npipe2\n");
  EXPECT_EQ(outcome.terminated.kind, CommandEvent::Kind::Terminated);
  EXPECT_EQ(outcome.terminated.exit_code, 7);
}

TEST(Spawn, AMissingProgramOrWorkingDirectoryIsAnError) {
  TempDir dir;
  Command missing_program;
  missing_program.program = dir.path / "lan-server";
  missing_program.current_dir(dir.path);
  auto first = process::spawn(std::move(missing_program));
  ASSERT_FALSE(first.ok());
  EXPECT_NE(first.error().message.find("No such file or directory"), std::string::npos) << first.error().message;

  auto missing_dir = shell_command("exit 0");
  missing_dir.current_dir(dir.path / "_up_");
  auto second = process::spawn(std::move(missing_dir));
  ASSERT_FALSE(second.ok());
  EXPECT_NE(second.error().message.find("working directory"), std::string::npos) << second.error().message;
}

TEST(Spawn, ADroppedReceiverStillDrainsThePipesSoTheChildNeverBlocks) {
  TempDir dir;
  fs::path marker = dir.path / "done";
  auto spawned = process::spawn(shell_command("head -c 8388608 /dev/zero; head -c 8388608 /dev/zero >&2; : > " +
                                              marker.string()));
  ASSERT_TRUE(spawned.ok());
  { auto dropped = std::move(spawned->events); }
  // A blocked child would never get here; the wait is bounded only so that a fault fails the test.
  for (int i = 0; i < 600 && !fs::exists(marker); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(fs::exists(marker));
}

TEST(Spawn, KillEndsTheChildAndCountsAnEndedChildAsSuccess) {
  auto running = process::spawn(shell_command("exec sleep 1000"));
  ASSERT_TRUE(running.ok());
  EXPECT_TRUE(process::CommandChild::kill(std::move(running->child)).ok());
  EXPECT_EQ(collect(running->events).terminated.exit_signal, SIGKILL);

  auto ended = process::spawn(shell_command("exit 0"));
  ASSERT_TRUE(ended.ok());
  EXPECT_EQ(collect(ended->events).terminated.exit_code, 0);  // reaped by now
  EXPECT_TRUE(process::CommandChild::kill(std::move(ended->child)).ok());
}

// The pipes a process has open, as /proc names them ("pipe:[inode]"): the same text in two
// processes is the same pipe.
std::set<std::string> pipes_of(int pid) {
  std::set<std::string> pipes;
  std::error_code ec;
  for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code link_ec;
    const std::string target = fs::read_symlink(it->path(), link_ec).string();
    if (!link_ec && target.rfind("pipe:", 0) == 0) pipes.insert(target);
  }
  return pipes;
}

// The server ends at the end of its standard input, which comes only once every write end has
// closed: a child started later through the shell facility must hold none of the server's pipes,
// nor the server any of that child's.
TEST(Spawn, AChildOfTheShellFacilityHoldsNoEndOfTheServersPipes) {
  auto server = process::spawn(shell_command("exec sleep 1000"));
  ASSERT_TRUE(server.ok()) << server.error().message;
  auto facility = make_shell_facility();
  testing::PageCaller caller;
  auto answer = caller.call(*facility, "spawn", nlohmann::json{{"program", "/bin/sleep"}, {"args", {"1000"}}});
  ASSERT_TRUE(answer.has_value() && answer->ok()) << (answer ? answer->error().message : "no spawn operation");
  const int child = answer->value().get<int>();

  const std::set<std::string> server_pipes = pipes_of(server->child.pid()), child_pipes = pipes_of(child);
  EXPECT_EQ(server_pipes.size(), 3u);
  EXPECT_EQ(child_pipes.size(), 3u);
  for (const auto& pipe : server_pipes) EXPECT_EQ(child_pipes.count(pipe), 0u) << pipe << " reached the other child";
  // This process holds the other end of each, so the comparison can find a shared pipe at all.
  const std::set<std::string> own = pipes_of(::getpid());
  for (const auto& pipe : server_pipes) EXPECT_EQ(own.count(pipe), 1u) << pipe;

  auto killed = caller.call(*facility, "kill", nlohmann::json{{"pid", static_cast<unsigned>(child)}});
  ASSERT_TRUE(killed.has_value());
  EXPECT_TRUE(killed->ok()) << killed->error().message;
  EXPECT_TRUE(process::CommandChild::kill(std::move(server->child)).ok());
  EXPECT_EQ(collect(server->events).terminated.exit_signal, SIGKILL);
}

bool alive(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string pid_field, comm, state;
  return stat >> pid_field >> comm >> state && state != "Z";
}

TEST(StopServerOnClose, OnlyTheFirstCloseRequestKillsTheServer) {
  using shell::WindowEventKind;
  auto log = std::make_shared<testing::FakeLog>();
  auto backend = std::make_unique<testing::FakeBackend>(log);
  testing::FakeBackend* fake = backend.get();
  auto app = shell::Assembly{}.build(settings::build_app_settings().value(), std::move(backend));
  ASSERT_TRUE(app.ok());

  fake->loop_body = [&] {
    auto server = process::spawn(shell_command("exec sleep 1000"));
    ASSERT_TRUE(server.ok());
    int pid = server->child.pid();
    auto handle = app->handle();
    handle.manage<ServerChildSlot>(std::move(server->child));
    auto window = handle.get_window("main");
    ASSERT_TRUE(window.has_value());

    for (auto kind : {WindowEventKind::Resized, WindowEventKind::Moved, WindowEventKind::Focused,
                      WindowEventKind::ScaleFactorChanged, WindowEventKind::ThemeChanged, WindowEventKind::DragDrop,
                      WindowEventKind::Destroyed}) {
      stop_server_on_close(*window, shell::WindowEvent{kind});
      EXPECT_TRUE(alive(pid)) << "event kind " << static_cast<int>(kind) << " must leave the server alone";
      EXPECT_TRUE(handle.state<ServerChildSlot>().child.has_value());
    }

    stop_server_on_close(*window, shell::WindowEvent{WindowEventKind::CloseRequested});
    EXPECT_FALSE(handle.state<ServerChildSlot>().child.has_value());
    EXPECT_EQ(collect(server->events).terminated.exit_signal, SIGKILL);

    // A later close request finds the slot empty and does nothing.
    stop_server_on_close(*window, shell::WindowEvent{WindowEventKind::CloseRequested});
    EXPECT_FALSE(handle.state<ServerChildSlot>().child.has_value());
  };
  app->run();
}

// A window whose web view could not be made ends start-up: the server goes first. One that failed
// before the setup step started a server finds none, and that is no error.
TEST(StopServerOnClose, AWebViewThatCouldNotBeMadeKillsTheServerIfThereIsOne) {
  auto backend = std::make_unique<testing::FakeBackend>(std::make_shared<testing::FakeLog>());
  testing::FakeBackend* fake = backend.get();
  auto app = shell::Assembly{}.build(settings::build_app_settings().value(), std::move(backend));
  ASSERT_TRUE(app.ok());
  fake->loop_body = [&] {
    auto handle = app->handle();
    auto window = handle.get_window("main");
    ASSERT_TRUE(window.has_value());
    const shell::WindowEvent failed{shell::WindowEventKind::CreationFailed};
    stop_server_on_close(*window, failed);
    EXPECT_EQ(handle.state_registry().try_get<ServerChildSlot>(), nullptr);

    auto server = process::spawn(shell_command("exec sleep 1000"));
    ASSERT_TRUE(server.ok());
    handle.manage<ServerChildSlot>(std::move(server->child));
    stop_server_on_close(*window, failed);
    auto& slot = handle.state<ServerChildSlot>();
    if (slot.child.has_value()) {  // ended here, so that the test does not wait for it
      ADD_FAILURE() << "the server outlived the window whose web view could not be made";
      (void)ServerChild::kill(std::move(*std::exchange(slot.child, std::nullopt)));
    }
    EXPECT_EQ(collect(server->events).terminated.exit_signal, SIGKILL);
  };
  app->run();
}

TEST(StopServerOnClose, AServerThatEndedByItselfIsTakenOutOfTheSlotWithoutError) {
  auto backend = std::make_unique<testing::FakeBackend>(std::make_shared<testing::FakeLog>());
  testing::FakeBackend* fake = backend.get();
  auto app = shell::Assembly{}.build(settings::build_app_settings().value(), std::move(backend));
  ASSERT_TRUE(app.ok());
  fake->loop_body = [&] {
    auto server = process::spawn(shell_command("exit 0"));
    ASSERT_TRUE(server.ok());
    EXPECT_EQ(collect(server->events).terminated.exit_code, 0);
    auto handle = app->handle();
    handle.manage<ServerChildSlot>(std::move(server->child));
    auto window = handle.get_window("main");
    ASSERT_TRUE(window.has_value());
    stop_server_on_close(*window, shell::WindowEvent{shell::WindowEventKind::CloseRequested});
    EXPECT_FALSE(handle.state<ServerChildSlot>().child.has_value());
  };
  app->run();
}

}  // namespace
}  // namespace quillmar::app
