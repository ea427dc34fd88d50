// The server ends with its launcher, however the launcher ends (SIGKILL: a crash, the OOM killer,
// a task manager): the system kills it as its launcher goes (the parent-death signal), whatever the
// server reads, and the port is free for the next start, whose window reaches the server that start
// began. The launcher also holds the write end of the server's standard input and never writes to
// it, so a server that reads its input sees its end as the launcher goes, if the system's SIGKILL
// has not come first. That holds only while no other process has that write end: one that did (a
// web engine process, say) would keep the input open after the launcher had gone.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <optional>
#include <set>
#include <string>

#include "harness.h"
#include "launcher_test.h"

namespace quillmar::e2e {
namespace {

using Clock = std::chrono::steady_clock;

class ServerLifetime : public LauncherTest {};

// SIGKILLs the launcher and waits at most `limit` for its server to end: how long that took after
// the kill, or nothing while the server still runs. Prints the time for the test's log.
std::optional<std::chrono::milliseconds> kill_launcher_and_time_its_server(Process& launcher, pid_t server,
                                                                           std::chrono::milliseconds limit) {
  const harness::Pidfd watched(server);
  if (!watched.valid()) return std::nullopt;
  const auto killed = Clock::now();
  launcher.signal(SIGKILL);
  if (!watched.wait_for_end(limit)) return std::nullopt;
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - killed);
  std::printf("the server ended %lld ms after its launcher was killed\n", static_cast<long long>(took.count()));
  return took;
}

void expect_killed(Process& launcher) {
  auto status = launcher.wait_for_exit(30s);
  ASSERT_TRUE(status.has_value()) << "the launcher still runs after SIGKILL";
  EXPECT_EQ(harness::describe_exit(*status), "signal:" + std::to_string(SIGKILL));
}

// Waits until the killed launcher's window has gone from the display, so that the next start's
// window is the only one of that title.
void expect_window_gone(XClient& x, unsigned long window) {
  EXPECT_TRUE(poll_until(30s, [&] { return !x.exists(window); })) << "the killed launcher's window stayed";
}

// Every process of the machine that has `pipe` ("pipe:[inode]") open, by any of its descriptors.
std::set<pid_t> holders_of(const std::string& pipe) {
  std::set<pid_t> holders;
  for (pid_t pid : harness::all_processes()) {
    std::error_code ec;
    for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && it != end;
         it.increment(ec)) {
      std::error_code link_ec;
      if (fs::read_symlink(it->path(), link_ec).string() == pipe && !link_ec) holders.insert(pid);
    }
  }
  return holders;
}

TEST_F(ServerLifetime, AKilledLaunchersServerEndsAndTheNextStartGetsItsOwn) {
  Xvfb xvfb;
  XClient x(xvfb.display());
  pid_t first_server = 0;
  {
    Installation first;
    auto launcher = first.start(first.environment(xvfb));
    auto window = main_window(x, first);
    ASSERT_TRUE(window.has_value());
    ASSERT_TRUE(first.wait_for_event(report_matching("load"), 60s).has_value())
        << first.saw_instead("the first window's page to load");
    auto record = first.record();
    ASSERT_TRUE(record.has_value());
    first_server = (*record)["pid"].get<pid_t>();
    ASSERT_TRUE(process_alive(first_server));

    auto took = kill_launcher_and_time_its_server(*launcher, first_server, 5s);
    ASSERT_TRUE(took.has_value()) << "the server outlived its killed launcher";
    expect_killed(*launcher);
    // Whether the system's SIGKILL or the end of its input came first is the system's to say.
    EXPECT_FALSE(port_taken(8787)) << "the killed launcher's server left the port taken";
    expect_window_gone(x, window->id);
  }

  Installation second;
  auto launcher = second.start(second.environment(xvfb));
  auto window = main_window(x, second);
  ASSERT_TRUE(window.has_value());
  auto at_start_address = [](const nlohmann::json& e) { return e["href"] == START_ADDRESS; };
  auto loaded = second.wait_for_event(report_matching("load", at_start_address), 60s);
  ASSERT_TRUE(loaded.has_value()) << second.saw_instead("the next start's page to load from its own server");
  auto record = second.record();
  ASSERT_TRUE(record.has_value());
  const pid_t second_server = (*record)["pid"].get<pid_t>();
  EXPECT_NE(second_server, first_server);
  EXPECT_EQ((*record)["ppid"], launcher->pid());
  EXPECT_TRUE(second.wait_for_event(kind_is("listening"), 0ms).has_value()) << "the next start's server never listened";
  close_and_expect_clean_exit(x, window->id, *launcher, second);
  EXPECT_FALSE(process_alive(second_server));
}

// Most servers never read their standard input: the system ends such a server when its launcher
// is killed all the same, and the port is free for the next start.
TEST_F(ServerLifetime, AServerThatIgnoresItsInputEndsWithItsKilledLauncher) {
  Xvfb xvfb;
  XClient x(xvfb.display());
  Installation inst;
  auto launcher = inst.start(inst.environment(xvfb, {{"FIXTURE_IGNORE_INPUT", "1"}}));
  auto window = main_window(x, inst);
  ASSERT_TRUE(window.has_value());
  ASSERT_TRUE(inst.wait_for_event(report_matching("load"), 60s).has_value()) << inst.saw_instead("the page to load");
  auto record = inst.record();
  ASSERT_TRUE(record.has_value());
  const pid_t server = (*record)["pid"].get<pid_t>();
  ASSERT_TRUE(process_alive(server));

  auto took = kill_launcher_and_time_its_server(*launcher, server, 30s);
  ASSERT_TRUE(took.has_value()) << "the server that ignores its input outlived its killed launcher";
  expect_killed(*launcher);
  EXPECT_FALSE(port_taken(8787)) << "the killed launcher's server left the port taken";
  // Its end was not the end of its input: that one it never reads.
  EXPECT_FALSE(inst.wait_for_event(kind_is("input_ended"), 0ms).has_value()) << harness::read_file(inst.events_file());
  expect_window_gone(x, window->id);
}

// The same with the demo lan-server: the next start's window loads lan-server's page from the
// server its own launcher started, which says so in its status and counts the page's load.
TEST_F(ServerLifetime, AKilledLaunchersLanServerEndsAndTheNextStartGetsItsOwn) {
  Installation::Options with_lan_server;
  with_lan_server.with_lan_server = true;
  // lan-server's status once it names a child of `launcher` and has counted a page load.
  auto status_of_server_of = [](pid_t launcher) -> std::optional<nlohmann::json> {
    auto answer = harness::http_get(8787, "/api/status", 5s);
    if (!answer || answer->status != 200) return std::nullopt;
    auto status = nlohmann::json::parse(answer->body, nullptr, false);
    if (!status.is_object() || !status.contains("pid") || status.value("page_loads", 0) < 1) return std::nullopt;
    if (parent_of(status["pid"].get<pid_t>()) != launcher) return std::nullopt;
    return status;
  };
  Xvfb xvfb;
  XClient x(xvfb.display());
  pid_t first_server = 0;
  {
    Installation first(with_lan_server);
    auto launcher = first.start(first.environment(xvfb));
    auto window = main_window(x, first);
    ASSERT_TRUE(window.has_value());
    std::optional<nlohmann::json> status;
    ASSERT_TRUE(poll_until(60s, [&] { return (status = status_of_server_of(launcher->pid())).has_value(); }))
        << first.saw_instead("lan-server's page to load");
    first_server = (*status)["pid"].get<pid_t>();

    auto took = kill_launcher_and_time_its_server(*launcher, first_server, 5s);
    ASSERT_TRUE(took.has_value()) << "lan-server outlived its killed launcher";
    expect_killed(*launcher);
    EXPECT_FALSE(port_taken(8787)) << "the killed launcher's lan-server left the port taken";
    expect_window_gone(x, window->id);
  }

  Installation second(with_lan_server);
  auto launcher = second.start(second.environment(xvfb));
  auto window = main_window(x, second);
  ASSERT_TRUE(window.has_value());
  std::optional<nlohmann::json> status;
  ASSERT_TRUE(poll_until(60s, [&] { return (status = status_of_server_of(launcher->pid())).has_value(); }))
      << second.saw_instead("the next start's page to load from its own lan-server");
  const pid_t second_server = (*status)["pid"].get<pid_t>();
  EXPECT_NE(second_server, first_server);
  close_and_expect_clean_exit(x, window->id, *launcher, second);
  EXPECT_FALSE(process_alive(second_server));
}

// The server's three pipes are open in the server and its launcher only: in no process of the web
// engine (whose page and network processes run by then, and a page process started after the
// server, in place of one that was killed), nor anywhere else on the machine.
TEST_F(ServerLifetime, OnlyTheServerAndItsLauncherHoldTheServersPipes) {
  Xvfb xvfb;
  Installation inst;
  auto launcher = inst.start(inst.environment(xvfb));
  XClient x(xvfb.display());
  auto window = main_window(x, inst);
  ASSERT_TRUE(window.has_value());
  ASSERT_TRUE(inst.wait_for_event(report_matching("load"), 60s).has_value()) << inst.saw_instead("the page to load");
  auto record = inst.record();
  ASSERT_TRUE(record.has_value());
  const pid_t server = (*record)["pid"].get<pid_t>();

  auto expect_held_by_the_server_and_the_launcher_only = [&] {
    std::multiset<std::string> children;
    std::string listed;
    for (pid_t pid : harness::descendants(launcher->pid())) {
      children.insert(harness::executable_name(pid));
      listed += " " + std::to_string(pid) + ":" + harness::executable_name(pid);
    }
    EXPECT_EQ(children.count("WebKitWebProcess"), 1u) << "the check would miss the page process:" << listed;
    EXPECT_EQ(children.count("WebKitNetworkProcess"), 1u) << "the check would miss the network process:" << listed;
    for (int fd : {0, 1, 2}) {
      SCOPED_TRACE("the server's descriptor " + std::to_string(fd));
      std::error_code ec;
      const fs::path link = "/proc/" + std::to_string(server) + "/fd/" + std::to_string(fd);
      const std::string pipe = fs::read_symlink(link, ec).string();
      ASSERT_EQ(pipe.rfind("pipe:", 0), 0u) << pipe;
      EXPECT_EQ(holders_of(pipe), (std::set<pid_t>{server, launcher->pid()}));
    }
  };
  expect_held_by_the_server_and_the_launcher_only();

  // The window loads its page again in a new page process, started while the server runs.
  const auto pages = web_processes_of(launcher->pid());
  ASSERT_EQ(pages.size(), 1u);
  const harness::Pidfd page(pages.front());
  ASSERT_TRUE(page.valid());
  page.signal(SIGKILL);
  auto loads = [&] {
    int count = 0;
    for (const auto& e : inst.events()) count += report_matching("load")(e) ? 1 : 0;
    return count;
  };
  ASSERT_TRUE(poll_until(60s, [&] {
    const auto now = web_processes_of(launcher->pid());
    return loads() >= 2 && !now.empty() && now != pages;
  })) << inst.saw_instead("the page to load in a new page process");
  {
    SCOPED_TRACE("with a page process started after the server");
    expect_held_by_the_server_and_the_launcher_only();
  }
  close_and_expect_clean_exit(x, window->id, *launcher, inst);
}

}  // namespace
}  // namespace quillmar::e2e
