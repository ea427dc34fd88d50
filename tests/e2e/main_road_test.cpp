// The road of one run, observed from outside: through X11 and through what the fixture server
// standing in for lan-server recorded.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "harness.h"
#include "launcher_test.h"

namespace quillmar::e2e {
namespace {

const std::regex LOG_LINE(R"(^\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[[^\]]+\]\[(ERROR|WARN|INFO|DEBUG|TRACE)\] .*$)");

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// Every test here needs port 8787 to itself: a server left over from elsewhere would take the
// hand-over and make the results meaningless.
class MainRoad : public LauncherTest {};

TEST_F(MainRoad, OpensTheWindowStartsTheServerAsItExpectsAndStopsItOnClose) {
  Xvfb xvfb;
  Installation inst;
  auto env = inst.environment(xvfb, {{"FIXTURE_TOKEN", "passed on = unchanged; with spaces"}});
  auto launcher = inst.start(env);
  XClient x(xvfb.display());

  auto window = main_window(x, inst);
  ASSERT_TRUE(window.has_value());
  EXPECT_EQ(window->width, 800);
  EXPECT_EQ(window->height, 600);
  // Docks match a window to its desktop entry, com.qe.quillmar.desktop, by WM_CLASS.
  EXPECT_EQ(x.wm_class(window->id), (std::pair<std::string, std::string>{"com.qe.quillmar", "com.qe.quillmar"}));

  auto record = inst.wait_for_record(60s);
  ASSERT_TRUE(record.has_value()) << inst.saw_instead("the fixture server's start-up record");
  EXPECT_EQ((*record)["ppid"], launcher->pid());
  EXPECT_EQ((*record)["cwd"], inst.workdir().string());
  EXPECT_EQ((*record)["argv"], nlohmann::json::array({(inst.folder() / "lan-server").string()}));
  for (const auto& [name, value] : env) EXPECT_EQ((*record)["env"].value(name, "<missing>"), value) << name;
  EXPECT_EQ((*record)["fds"], nlohmann::json::array({0, 1, 2})) << "only the three pipes reach the server";
  EXPECT_EQ((*record)["stdio_fifo"], nlohmann::json::array({true, true, true}));

  auto loaded = inst.wait_for_event(report_matching("load", [](const auto& e) { return e["href"] == START_ADDRESS; }), 60s);
  ASSERT_TRUE(loaded.has_value()) << inst.saw_instead("the server's page to load at the start address");
  for (const auto& event : inst.events()) {
    if (event.value("kind", "") == "request") {
      EXPECT_NE(event["path"], "/index.html");
    }
  }
  save_artifact(x, "main_road_handed_over");

  pid_t server = (*record)["pid"].get<pid_t>();
  EXPECT_TRUE(process_alive(server));
  close_and_expect_clean_exit(x, window->id, *launcher, inst);
  EXPECT_FALSE(process_alive(server)) << "closing the window must stop the server";

  // The child-process facility's record of the launch, on stdout and in the log file alike.
  const std::string sidecar = "[DEBUG] Creating sidecar " + (inst.folder() / "lan-server").string();
  for (const auto& [where, text] : {std::pair{"stdout", inst.launcher_stdout()}, std::pair{"log file", read_file(inst.log_file())}}) {
    auto lines = lines_of(text);
    ASSERT_FALSE(lines.empty()) << where;
    bool found = false;
    for (const auto& line : lines) {
      EXPECT_TRUE(std::regex_match(line, LOG_LINE)) << where << ": " << line;
      found = found || line.ends_with(sidecar);
    }
    EXPECT_TRUE(found) << where << " lacks \"" << sidecar << "\":\n" << text;
  }
}

// A desktop session ending, a terminal closing or Ctrl+C: each asks the launcher to end, which is
// the window's close request. The server is stopped and the launcher exits 0.
TEST_F(MainRoad, EndSignalsAreCloseRequests) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    Xvfb xvfb;
    Installation inst;
    auto launcher = inst.start(inst.environment(xvfb));
    XClient x(xvfb.display());
    ASSERT_TRUE(main_window(x, inst).has_value());
    auto record = inst.wait_for_record(60s);
    ASSERT_TRUE(record.has_value()) << inst.saw_instead("the fixture server's start-up record");
    const pid_t server = (*record)["pid"].get<pid_t>();
    ASSERT_TRUE(process_alive(server));

    ASSERT_EQ(::kill(launcher->pid(), signal), 0);
    auto status = launcher->wait_for_exit(60s);
    ASSERT_TRUE(status.has_value()) << inst.saw_instead("the launcher to end after the signal");
    EXPECT_TRUE(WIFEXITED(*status)) << "wait status " << *status;
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    EXPECT_FALSE(process_alive(server)) << "the server outlived the launcher";
    EXPECT_NE(inst.launcher_stdout().find("asked to end"), std::string::npos) << inst.launcher_stdout();
  }
}

TEST_F(MainRoad, HandsOverOnceALateServerStartsListening) {
  Xvfb xvfb;
  Installation inst;
  auto launcher = inst.start(inst.environment(xvfb, {{"FIXTURE_LISTEN_DELAY_MS", "3000"}}));
  XClient x(xvfb.display());
  auto window = main_window(x, inst);
  ASSERT_TRUE(window.has_value());
  ASSERT_TRUE(inst.wait_for_event(kind_is("listening"), 60s).has_value()) << inst.saw_instead("the late server to listen");
  auto loaded = inst.wait_for_event(report_matching("load", [](const auto& e) { return e["href"] == START_ADDRESS; }), 60s);
  EXPECT_TRUE(loaded.has_value()) << inst.saw_instead("the hand-over to the late server's page");
  close_and_expect_clean_exit(x, window->id, *launcher, inst);
}

TEST_F(MainRoad, AServerThatNeverListensGetsTheFailureNoticeAndIsLeftRunning) {
  Xvfb xvfb;
  Installation inst;
  // The fixture answers on the IPv6 loopback only: the web view still reaches it by the name
  // localhost and reports what its page shows, while the probe's IPv4 attempts all fail.
  auto launcher = inst.start(inst.environment(xvfb, {{"FIXTURE_LISTEN_HOST", "::1"}}));
  XClient x(xvfb.display());
  auto window = main_window(x, inst);
  ASSERT_TRUE(window.has_value());
  auto record = inst.wait_for_record(60s);
  ASSERT_TRUE(record.has_value()) << inst.saw_instead("the fixture server's start-up record");

  auto notice = inst.wait_for_event(report_matching("body", [](const auto& e) {
    return e.value("body", "").find("Quillmar server failed to start") != std::string::npos;
  }), 120s);
  ASSERT_TRUE(notice.has_value()) << inst.saw_instead("the failure notice in the page");
  save_artifact(x, "main_road_failure_notice");
  pid_t server = (*record)["pid"].get<pid_t>();
  EXPECT_TRUE(process_alive(server)) << "giving up must leave the server alone";

  close_and_expect_clean_exit(x, window->id, *launcher, inst);
  EXPECT_FALSE(process_alive(server));
}

TEST_F(MainRoad, AServerFloodingItsPipesIsNeverBlocked) {
  Xvfb xvfb;
  Installation inst;
  auto launcher = inst.start(inst.environment(xvfb, {{"FIXTURE_FLOOD_BYTES", std::to_string(64 << 20)}}));
  XClient x(xvfb.display());
  auto window = main_window(x, inst);
  ASSERT_TRUE(window.has_value());
  ASSERT_TRUE(inst.wait_for_event(kind_is("flood_done"), 60s).has_value())
      << inst.saw_instead("the flooding server to finish writing (it stays blocked on a full pipe)");
  EXPECT_TRUE(inst.wait_for_event(report_matching("load"), 60s).has_value()) << inst.saw_instead("the page to load");
  EXPECT_EQ(inst.launcher_stdout().find(std::string(64, '\0')), std::string::npos) << "server output is never shown";
  close_and_expect_clean_exit(x, window->id, *launcher, inst);
}

TEST_F(MainRoad, ASecondStartStartsASecondServer) {
  Xvfb xvfb;
  Installation first, second;
  auto launcher_one = first.start(first.environment(xvfb));
  XClient x(xvfb.display());
  ASSERT_TRUE(first.wait_for_event(report_matching("load"), 60s).has_value())
      << first.saw_instead("the first window's page to load");

  // The second copy's server can't take the port; the launcher doesn't look for other instances,
  // starts it all the same, and its probe accepts the first server as ready.
  auto launcher_two = second.start(second.environment(xvfb));
  auto record_two = second.wait_for_record(60s);
  ASSERT_TRUE(record_two.has_value()) << second.saw_instead("the second server's start-up record");
  EXPECT_EQ((*record_two)["ppid"], launcher_two->pid());
  EXPECT_TRUE(second.wait_for_event(kind_is("listen_failed"), 60s).has_value())
      << second.saw_instead("the second server to fail to take the port");
  auto two_loads = [&] {
    int loads = 0;
    for (const auto& e : first.events()) loads += report_matching("load")(e) ? 1 : 0;
    return loads;
  };
  EXPECT_TRUE(first.wait_for_event([&](const nlohmann::json&) { return two_loads() >= 2; }, 60s).has_value())
      << first.saw_instead("a second page load, from the second window");

  int windows = 0;
  for (const auto& w : x.top_level_windows()) windows += (w.title == "Quillmar" && w.mapped) ? 1 : 0;
  EXPECT_EQ(windows, 2);
}

struct FailureCase {
  const char* name;
  Installation::Options options;
  bool with_display;
  const char* message;
  // What the case changes in the installation and the launcher's environment.
  void (*prepare)(const Installation& inst, std::map<std::string, std::string>& env) = nullptr;
};

class StartupFailure : public LauncherTestOf<::testing::TestWithParam<FailureCase>> {};

// With a display, the line standard error got is said in the dialog "Error" too, and the launcher
// ends once it was answered; without one, on standard error only.
TEST_P(StartupFailure, StopsWithItsMessageOnScreenAndNoServerRunning) {
  const auto& c = GetParam();
  Xvfb xvfb;
  Installation inst(c.options);
  auto env = inst.environment(xvfb);
  if (!c.with_display) env["DISPLAY"] = ":97";  // nothing listens there
  if (c.prepare != nullptr) c.prepare(inst, env);
  auto launcher = inst.start(env);
  if (c.with_display) {
    XClient x(xvfb.display());
    auto dialog = x.wait_for_window("Error", 60s);
    ASSERT_TRUE(dialog.has_value()) << inst.saw_instead("the dialog \"Error\" to be mapped");
    std::this_thread::sleep_for(1s);  // only for the screenshot: the dialog has painted
    save_artifact(x, std::string("startup-failure-") + c.name);
    EXPECT_FALSE(launcher->wait_for_exit(0ms).has_value()) << "the dialog is modal: the end waits for it";
    // Its text, as the user would copy it: the focus moves from OK to the text, which selects it.
    x.press_keys(dialog->id, "shift+Tab");
    x.press_keys(dialog->id, "ctrl+c");
    auto text = x.clipboard_text(10s);
    ASSERT_TRUE(text.has_value()) << inst.saw_instead("the dialog's text on the clipboard");
    EXPECT_EQ(*text + "\n", inst.launcher_stderr());
    EXPECT_EQ(text->rfind(std::string(c.message) + ": ", 0), 0u) << *text;
    x.press_keys(dialog->id, "shift+Tab");  // back to OK
    x.press_keys(dialog->id, "Return");
  }
  auto status = launcher->wait_for_exit(60s);
  ASSERT_TRUE(status.has_value()) << inst.saw_instead("the launcher to exit");
  ASSERT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 1);
  EXPECT_EQ(inst.launcher_stderr().rfind(std::string(c.message) + ": ", 0), 0u) << inst.launcher_stderr();
  EXPECT_EQ(lines_of(inst.launcher_stderr()).size(), 1u) << inst.launcher_stderr();
  EXPECT_FALSE(inst.record().has_value()) << "no server may have been started";
}

void home_is_a_file(const Installation& inst, std::map<std::string, std::string>& env) {
  const fs::path file = inst.root() / "home-file";
  std::ofstream(file) << "not a folder\n";
  env["HOME"] = file.string();
  env.erase("XDG_DATA_HOME");
}

void log_path_is_a_folder(const Installation& inst, std::map<std::string, std::string>&) {
  fs::create_directories(inst.log_file());
}

INSTANTIATE_TEST_SUITE_P(
    Launcher, StartupFailure,
    ::testing::Values(
        FailureCase{"MissingServer", {false, true}, true, "failed to start lan-server sidecar"},
        FailureCase{"MissingWorkingDirectory", {true, false}, true, "failed to start lan-server sidecar"},
        FailureCase{"HomeIsAFile", {}, true, "error while running application", &home_is_a_file},
        FailureCase{"LogPathIsAFolder", {}, true, "error while running application", &log_path_is_a_folder},
        FailureCase{"NoDisplay", {true, true}, false, "error while running application"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quillmar::e2e
