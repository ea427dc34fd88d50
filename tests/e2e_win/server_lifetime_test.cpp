// quillmar.exe under Wine with the stand-in runtime, killed outright while its server runs: the
// server ends and frees the port. A server that reads its standard input sees its end, whose write
// end only the launcher held; one that never reads it (the fixture with FIXTURE_IGNORE_INPUT) is
// ended by the job the launcher created it in, together with the process it started, once the
// launcher's handle to the job has gone with the launcher. Killed the way Windows's tools kill
// (taskkill /F, which is TerminateProcess), and the way a crash ends the Unix process that Wine
// runs it in (SIGKILL).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/server.h"
#include "wine_session.h"

namespace quillmar::e2e_win {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

enum class Kill { Taskkill, Sigkill };

struct LifetimeCase {
  const char* name;
  bool with_lan_server;  // the staged lan-server.exe, else the fixture standing in for it
  Kill kill;
  // The fixture never reads its standard input and starts a copy of itself that only sleeps.
  bool ignores_input = false;
};

void PrintTo(const LifetimeCase& c, std::ostream* out) { *out << c.name; }

// A process's command line, its arguments separated by spaces.
std::string command_line_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  for (char& c : text) {
    if (c == '\0') c = ' ';
  }
  return text;
}

// The Unix processes below this test that run the Windows program `exe` under Wine, which gives
// each the program's path as its command line.
std::vector<pid_t> running(const fs::path& exe) {
  const std::string wanted = windows_path(exe);
  std::vector<pid_t> found;
  for (pid_t pid : harness::descendants(::getpid())) {
    if (command_line_of(pid).find(wanted) != std::string::npos) found.push_back(pid);
  }
  return found;
}

std::string every_command_line() {
  std::string text;
  for (pid_t pid : harness::descendants(::getpid())) text += std::to_string(pid) + ": " + command_line_of(pid) + "\n";
  return text;
}

class ServerLifetime : public WineTest, public ::testing::WithParamInterface<LifetimeCase> {
 protected:
  void SetUp() override {
    ASSERT_FALSE(harness::port_taken(8787)) << "something else listens on 127.0.0.1:8787";
    WineTest::SetUp();
  }
};

TEST_P(ServerLifetime, AKilledLaunchersServerEndsAndFreesThePort) {
  const LifetimeCase& c = GetParam();
  WindowsInstallation inst({.loader = WindowsInstallation::Loader::StandIn, .with_lan_server = c.with_lan_server});
  std::map<std::string, std::string> extra = {{"FIXTURE_WEBVIEW2_VERSION", "131.0.2903.40"}, {"FIXTURE_LISTEN", "1"}};
  if (c.ignores_input) extra.emplace("FIXTURE_IGNORE_INPUT", "1");
  auto launcher = inst.start(inst.environment(prefix(), session(), extra));
  std::vector<json> calls;
  const std::string handed_over = app::NAVIGATION_SCRIPT;
  auto handed = [&] {
    calls = harness::read_json_lines(inst.runtime_record());
    for (const auto& call : calls) {
      if (call.value("call", "") == "ExecuteScript" && call.value("script", "") == handed_over) return true;
    }
    return false;
  };
  // Wine names no owner for the real lan-server's listeners, so the launcher hands its window only to
  // the fixture (docs/windows.md); the real server is ready once its port accepts connections.
  auto ready = [&] {
    if (!c.with_lan_server) return handed();
    calls = harness::read_json_lines(inst.runtime_record());
    return harness::port_taken(8787);
  };
  ASSERT_TRUE(harness::poll_until(120s, ready)) << "no hand-over; stderr: " << inst.launcher_stderr();
  ASSERT_TRUE(harness::port_taken(8787));
  std::optional<unsigned long> windows_pid;
  for (const auto& call : calls) {
    if (call.value("call", "") == "CreateCoreWebView2EnvironmentWithOptions") {
      windows_pid = call["process_id"].get<unsigned long>();
    }
  }
  ASSERT_TRUE(windows_pid.has_value());
  // The server, and the copy of itself that the fixture ignoring its input started before it listened.
  const std::vector<pid_t> servers = running(inst.server());
  ASSERT_EQ(servers.size(), c.ignores_input ? 2u : 1u) << "the processes of this test:\n" << every_command_line();
  std::vector<std::unique_ptr<harness::Pidfd>> server_processes;
  for (pid_t pid : servers) {
    server_processes.push_back(std::make_unique<harness::Pidfd>(pid));
    ASSERT_TRUE(server_processes.back()->valid());
  }

  const auto asked = Clock::now();
  if (c.kill == Kill::Taskkill) {
    harness::Command taskkill{"/usr/bin/wine", {"taskkill", "/F", "/PID", std::to_string(*windows_pid)},
                              wine_environment(prefix(), session()), inst.root()};
    auto killed = harness::run_to_end(taskkill, 60s);
    ASSERT_TRUE(killed.ok()) << killed.error().message;
  } else {
    launcher->signal(SIGKILL);
  }
  ASSERT_TRUE(launcher->pidfd().wait_for_end(60s)) << "the launcher was not killed";
  const auto launcher_gone = Clock::now();
  std::vector<std::string> survivors;
  for (std::size_t i = 0; i < servers.size(); ++i) {
    if (!server_processes[i]->wait_for_end(10s)) survivors.push_back(command_line_of(servers[i]));
  }
  const auto now = Clock::now();
  ASSERT_TRUE(survivors.empty()) << "outlived the killed launcher: " << testing::PrintToString(survivors);
  using std::chrono::duration_cast, std::chrono::milliseconds;
  std::printf("the server's processes ended %lld ms after the launcher's process did"
              " (%lld ms after the kill was asked for)\n",
              static_cast<long long>(duration_cast<milliseconds>(now - launcher_gone).count()),
              static_cast<long long>(duration_cast<milliseconds>(now - asked).count()));
  // Wine's server holds a copy of each socket of a Windows process and lets it go once it has
  // seen the process end, a moment after the process itself.
  EXPECT_TRUE(harness::poll_until(10s, [] { return !harness::port_taken(8787); }))
      << "the killed launcher's server left the port taken";
  EXPECT_TRUE(launcher->wait_for_exit(10s).has_value());
  // Nothing the launcher started is left in the prefix.
  wait_until_prefix_idle();
}

INSTANTIATE_TEST_SUITE_P(
    Servers, ServerLifetime,
    ::testing::Values(LifetimeCase{"LanServerByTaskkill", true, Kill::Taskkill},
                      LifetimeCase{"LanServerBySigkill", true, Kill::Sigkill},
                      LifetimeCase{"FixtureByTaskkill", false, Kill::Taskkill},
                      LifetimeCase{"FixtureIgnoringItsInputByTaskkill", false, Kill::Taskkill, true},
                      LifetimeCase{"FixtureIgnoringItsInputBySigkill", false, Kill::Sigkill, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quillmar::e2e_win
