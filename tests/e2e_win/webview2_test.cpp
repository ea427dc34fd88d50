// quillmar.exe under Wine with the stand-in WebView2 runtime (standin_webview2_loader.cpp): what
// the launcher asks of the runtime, in which order and with which values, and the main road from
// the window to the server and back to the exit.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <thread>
#include <tuple>

#include "app/server.h"
#include "shell/pages_html.h"
#include "shell/startup_page.h"
#include "wine_session.h"

namespace quillmar::e2e_win {
namespace {

using nlohmann::json;

const std::string RUNTIME_VERSION = "131.0.2903.40";
// E_ACCESSDENIED, the failure the stand-in runtime reports for a creation it is told to fail.
constexpr std::uint32_t E_ACCESSDENIED_CODE = 0x80070005;
// What the web view's profile is asked to clear at start: COREWEBVIEW2_BROWSING_DATA_KINDS_DISK_CACHE
// (0x100), _CACHE_STORAGE (0x10) and _SERVICE_WORKERS (0x8000); local storage, IndexedDB and
// cookies stay.
constexpr unsigned CLEARED_AT_START = 0x100 | 0x10 | 0x8000;
// No proxy is named, so loopback needs no bypass list: the runtime's own rules keep it direct.
const std::string BROWSER_ARGUMENTS =
    "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection --autoplay-policy=no-user-gesture-required";

std::vector<json> calls_named(const std::vector<json>& calls, const std::string& name) {
  std::vector<json> found;
  for (const auto& call : calls) {
    if (call.value("call", "") == name) found.push_back(call);
  }
  return found;
}

// The first script with this text the launcher had the runtime run, or null.
json script_call(const std::vector<json>& calls, const std::string& script) {
  for (const auto& call : calls_named(calls, "ExecuteScript")) {
    if (call["script"] == script) return call;
  }
  return json();
}

// The script the launcher runs in the page every 2 s, whose completion says the page still answers.
const std::string PAGE_QUESTION = "0";

// The step that holds the page's messages until its server listens: the page of the server's
// address exists only once the server serves it.
const json SERVED = {{"served", true}};

// What the local page's top document sends for one request: a web message of document "t1" with
// the run's key, as the stand-in runtime plays it.
json request(int id, const std::string& operation, const json& args) {
  return json{{"source", "http://localhost:8787/"},
              {"message",
               {{"key", "<bridge key>"}, {"document", "t1"}, {"id", id}, {"operation", operation}, {"args", args.dump()}}}};
}

// The arguments of an event delivery, [event, [[callback, listener], ...], payload]; null when the
// script delivers no event.
json delivered_event(const json& call) {
  const std::string script = call.value("script", "");
  const std::string head = "window.__quillmar.__deliver(", tail = ");";
  if (!script.starts_with(head) || !script.ends_with(tail)) return nullptr;
  json args = json::parse("[" + script.substr(head.size(), script.size() - head.size() - tail.size()) + "]", nullptr, false);
  return args.is_discarded() ? nullptr : args;
}

// The payloads the page's callback `callback` heard through `name` ("ExecuteScript" or
// "Frame.ExecuteScript") calls, in order.
std::vector<json> heard_by(const std::vector<json>& calls, const std::string& name, int callback) {
  std::vector<json> payloads;
  for (const auto& call : calls_named(calls, name)) {
    json args = delivered_event(call);
    if (args.is_null()) continue;
    for (const auto& pair : args[1]) {
      if (pair[0] == callback) payloads.push_back(json{{"event", args[0]}, {"id", pair[1]}, {"payload", args[2]}});
    }
  }
  return payloads;
}

class StandInRuntime : public WineTest {
 protected:
  void SetUp() override {
    ASSERT_FALSE(harness::port_taken(8787)) << "something else listens on 127.0.0.1:8787";
    WineTest::SetUp();
  }

  std::map<std::string, std::string> environment(const WindowsInstallation& inst,
                                                 std::map<std::string, std::string> extra = {}) {
    extra.emplace("FIXTURE_WEBVIEW2_VERSION", RUNTIME_VERSION);
    return inst.environment(prefix(), session(), extra);
  }

  // The record once `done` holds for it, or what it held when `limit` ran out.
  std::vector<json> wait_for_calls(const WindowsInstallation& inst,
                                   const std::function<bool(const std::vector<json>&)>& done,
                                   std::chrono::milliseconds limit) {
    std::vector<json> calls;
    harness::poll_until(limit, [&] { return done(calls = harness::read_json_lines(inst.runtime_record())); });
    return calls;
  }

  std::vector<json> wait_for_call(const WindowsInstallation& inst, const std::string& name,
                                  std::chrono::milliseconds limit = 60s) {
    return wait_for_calls(inst, [&](const auto& calls) { return !calls_named(calls, name).empty(); }, limit);
  }

  std::string window_display() const { return session().display(); }

  // A start that fails once the window system is up says why on screen: the dialog titled "Error"
  // holds the launcher until `key` closes it, and the launcher then ends with status 1. Its text is
  // the line standard error got (kept as a screenshot: Wine's task dialog draws its text itself).
  void close_the_failed_starts_dialog(Process& launcher, const WindowsInstallation& inst, const std::string& key,
                                      const std::string& artifact) {
    auto dialog = x().wait_for_window(FAILED_START_TITLE, 120s);
    ASSERT_TRUE(dialog.has_value()) << "no \"Error\" dialog; stderr: " << inst.launcher_stderr();
    EXPECT_FALSE(x().transient_for(dialog->id).has_value()) << "the dialog has an owner window";
    fs::create_directories(QUILLMAR_E2E_ARTIFACTS);
    x().save_screenshot(fs::path(QUILLMAR_E2E_ARTIFACTS) / (artifact + ".png"));
    EXPECT_FALSE(launcher.wait_for_exit(0ms).has_value()) << "the launcher ended under its dialog";
    ASSERT_TRUE(x().activate(dialog->id, 30s)) << "the dialog did not take the keyboard focus";
    x().press_keys(key);
    auto status = launcher.wait_for_exit(60s);
    ASSERT_TRUE(status.has_value()) << "the launcher did not end after its dialog was closed";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << "wait status " << *status;
  }

  static constexpr const char* FAILED_START_TITLE = "Error";
};

// The window, the web view made in it as the settings say, the server started in _up_, the
// hand-over once the server listens, and the first close request ending the server and then
// the launcher with status 0.
TEST_F(StandInRuntime, TheMainRoadFromTheWindowToTheServerAndBackToTheExit) {
  WindowsInstallation inst({.loader = WindowsInstallation::Loader::StandIn});
  auto launcher = inst.start(environment(inst, {{"FIXTURE_LISTEN", "1"}}));
  auto window = x().wait_for_window("Quillmar", 120s);
  ASSERT_TRUE(window.has_value()) << "no window; stderr: " << inst.launcher_stderr();

  const std::string handed_over = app::NAVIGATION_SCRIPT;
  auto calls = wait_for_calls(
      inst,
      [&](const auto& all) {
        return !script_call(all, handed_over).is_null() && !calls_named(all, "Navigate").empty();
      },
      90s);
  ASSERT_FALSE(calls.empty()) << "the launcher never called the runtime; stderr: " << inst.launcher_stderr();

  auto environments = calls_named(calls, "CreateCoreWebView2EnvironmentWithOptions");
  ASSERT_EQ(environments.size(), 1u);
  EXPECT_EQ(environments[0]["browser_folder"], json()) << "the installed runtime, no folder of our own";
  EXPECT_EQ(environments[0]["arguments"], BROWSER_ARGUMENTS);
  EXPECT_EQ(environments[0]["language"], "en-US");
  EXPECT_EQ(environments[0]["target_version"], RUNTIME_VERSION);
  // The run-time folder of the test can be written, so the runtime keeps its own default.
  EXPECT_EQ(environments[0]["user_data_folder"], json());

  auto controllers = calls_named(calls, "CreateCoreWebView2Controller");
  ASSERT_EQ(controllers.size(), 1u);
  EXPECT_EQ(controllers[0]["parent_is_window"], true);

  std::map<std::string, json> switches;
  for (const auto& call : calls_named(calls, "setting")) switches[call["name"]] = call["value"];
  const std::map<std::string, json> expected_switches = {
      {"IsStatusBarEnabled", false},  {"AreDefaultContextMenusEnabled", true}, {"IsZoomControlEnabled", false},
      {"AreDevToolsEnabled", false},  {"IsScriptEnabled", true},               {"IsPinchZoomEnabled", false},
      {"IsSwipeNavigationEnabled", false}, {"IsNonClientRegionSupportEnabled", true},
      // The page's own dialogs are the launcher's.
      {"AreDefaultScriptDialogsEnabled", false},
  };
  EXPECT_EQ(switches, expected_switches) << "user agent and accelerator keys stay the runtime's own";
  auto drops = calls_named(calls, "put_AllowExternalDrop");
  ASSERT_EQ(drops.size(), 1u);
  EXPECT_EQ(drops[0]["value"], false);

  // The first load is the start-up page; the hand-over's script runs there, and its navigation to
  // the server goes out only after the port check: the page's own is cancelled as it starts, and
  // the launcher asks for it again, which goes out.
  auto startup = calls_named(calls, "NavigateToString");
  ASSERT_EQ(startup.size(), 1u) << json(calls).dump();
  EXPECT_EQ(startup[0]["html"], std::string(shell::STARTUP_PAGE_HTML));
  auto navigations = calls_named(calls, "Navigate");
  ASSERT_EQ(navigations.size(), 1u);
  EXPECT_EQ(navigations[0]["uri"], "http://localhost:8787/");
  calls = wait_for_calls(
      inst, [](const auto& all) { return calls_named(all, "NavigationStarting").size() >= 2; }, 30s);
  auto starting = calls_named(calls, "NavigationStarting");
  ASSERT_EQ(starting.size(), 2u) << json(calls).dump();
  EXPECT_EQ(starting[0]["cancel"], true);
  EXPECT_EQ(starting[1]["cancel"], false);
  // What an earlier run left that could answer for the server is cleared before the first load:
  // the HTTP cache, Cache Storage and the service workers, and nothing else of the page's data.
  auto cleared = calls_named(calls, "ClearBrowsingData");
  ASSERT_EQ(cleared.size(), 1u) << "the web view's caches were not cleared at start";
  EXPECT_EQ(cleared[0]["kinds"], CLEARED_AT_START);
  EXPECT_EQ(script_call(calls, handed_over)["document"], "string")
      << "the hand-over ran elsewhere than in the start-up page";
  auto bounds = calls_named(calls, "put_Bounds");
  ASSERT_FALSE(bounds.empty());
  EXPECT_EQ(bounds.back()["bounds"], json::array({0, 0, 800, 600})) << "the client area at 96 DPI";

  // Everything the runtime was asked to do happened in this order.
  std::vector<std::string> order;
  for (const auto& call : calls) {
    const std::string name = call["call"];
    if (order.empty() || order.back() != name) order.push_back(name);
  }
  auto position = [&](const std::string& name) {
    return std::find(order.begin(), order.end(), name) - order.begin();
  };
  EXPECT_LT(position("CreateCoreWebView2EnvironmentWithOptions"), position("CreateCoreWebView2Controller"));
  EXPECT_LT(position("CreateCoreWebView2Controller"), position("put_AllowExternalDrop"));
  EXPECT_LT(position("put_AllowExternalDrop"), position("setting"));
  EXPECT_LT(position("setting"), position("Navigate"));
  EXPECT_LT(position("ClearBrowsingData.completed"), position("NavigateToString"))
      << "the first load did not wait for the clearing";

  EXPECT_EQ(harness::read_file(inst.marker()), windows_path(inst.folder() / "_up_")) << "the server starts in _up_";

  x().request_close(window->id);
  auto status = launcher->wait_for_exit(60s);
  ASSERT_TRUE(status.has_value()) << "the launcher did not end after the close request";
  ASSERT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0) << inst.launcher_stderr();
  // The server listened until it was killed: only its end lets the prefix become idle.
  wait_until_prefix_idle();
  EXPECT_FALSE(calls_named(harness::read_json_lines(inst.runtime_record()), "Close").empty()) << "the controller was not closed";
}

// The lines of the launcher's standard output (its log) that hold `text` at `level`.
std::size_t log_lines_with(const WindowsInstallation& inst, const std::string& level, const std::string& text) {
  std::istringstream in(harness::read_file(inst.root() / "launcher.out"));
  std::size_t count = 0;
  for (std::string line; std::getline(in, line);) {
    count += line.find("[" + level + "]") != std::string::npos && line.find(text) != std::string::npos ? 1 : 0;
  }
  return count;
}

// A program the launcher did not start holds the server's port before the launcher starts: a
// Windows program under Wine on 127.0.0.1 (the fixture server, started by the test), a Linux
// program outside Wine on 127.0.0.1 or on ::1. The window shows the notice that names what Windows
// (here Wine) says of the holder, the log has one ERROR line with it, and nothing is handed over.
// Wine names the owner of the Windows program's listener, and of neither Linux one (docs/windows.md).
TEST_F(StandInRuntime, AListenerTheLauncherDidNotStartGetsTheNoticeAndNoHandOver) {
  struct Holder {
    const char* what;
    bool windows;
    const char* host;
  };
  for (const Holder holder : {Holder{"a Windows program", true, "127.0.0.1"},
                              Holder{"a Linux program", false, "127.0.0.1"}, Holder{"a Linux program", false, "::1"}}) {
    SCOPED_TRACE(std::string(holder.what) + " listens on " + holder.host);
    WindowsInstallation inst({.loader = WindowsInstallation::Loader::StandIn});
    std::unique_ptr<Process> other;
    platform::UniqueFd other_input;  // the Linux program's standard input: it ends at its end
    std::string notice = "Port 8787 is in use by another program";
    const fs::path pid_file = inst.root() / "other.pid";
    if (holder.windows) {
      other = inst.start_server(environment(inst, {{"FIXTURE_LISTEN", "1"},
                                                   {"FIXTURE_MARKER", windows_path(inst.root() / "other-started")},
                                                   {"FIXTURE_PID_FILE", windows_path(pid_file)}}));
    } else {
      int fds[2];
      ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
      platform::UniqueFd read_end(fds[0]);
      other_input.reset(fds[1]);
      harness::Command command{QUILLMAR_FIXTURE_SERVER,
                               {},
                               {{"FIXTURE_LISTEN_HOST", holder.host},
                                {"FIXTURE_EVENTS", (inst.root() / "other-events.jsonl").string()}},
                               inst.root(),
                               harness::Output::file(inst.root() / "other.out"),
                               harness::Output::file(inst.root() / "other.err")};
      command.in = read_end.get();
      other = std::make_unique<Process>(command);
    }
    auto listening = [&] {
      if (holder.windows) return harness::port_taken(8787);
      for (const auto& event : harness::read_json_lines(inst.root() / "other-events.jsonl")) {
        if (event.value("kind", "") == "listening") return true;
      }
      return false;
    };
    ASSERT_TRUE(harness::poll_until(60s, listening))
        << "the other program never listened: " << harness::read_file(inst.root() / "other.err");
    if (holder.windows) notice += ": lan-server.exe (process " + harness::read_file(pid_file) + ")";

    // Once the notice shows, a link or a script of the page and one of a frame try the server's
    // address: neither goes out.
    const json messages = json::array(
        {{{"navigate", "http://localhost:8787/again"}}, {{"frame", "f"}, {"navigate", "http://localhost:8787/inner"}}});
    auto launcher =
        inst.start(environment(inst, {{"FIXTURE_LISTEN", "1"}, {"FIXTURE_WEBVIEW2_MESSAGES", messages.dump()}}));
    auto window = x().wait_for_window("Quillmar", 120s);
    ASSERT_TRUE(window.has_value()) << "no window; stderr: " << inst.launcher_stderr();
    const std::string error_line = notice + ". The window main shows a notice instead of its page.";
    ASSERT_TRUE(harness::poll_until(90s, [&] { return log_lines_with(inst, "ERROR", error_line) >= 1; }))
        << "no ERROR line naming the holder; the log: " << harness::read_file(inst.root() / "launcher.out");
    auto calls = wait_for_calls(
        inst, [](const auto& all) { return calls_named(all, "NavigateToString").size() >= 2; }, 30s);
    auto pages = calls_named(calls, "NavigateToString");
    ASSERT_EQ(pages.size(), 2u) << json(calls).dump();
    EXPECT_EQ(pages[0]["html"], std::string(shell::STARTUP_PAGE_HTML));
    // The start-up page with the notice's body in place of its own (shell::startup_page_with_body);
    // the notice holds nothing to escape.
    std::string body(shell::PORT_NOTICE_PAGE_HTML);
    body.replace(body.find("@NOTICE@"), 8, notice);
    const std::string_view startup = shell::STARTUP_PAGE_HTML;
    const std::string expected_page = std::string(startup.substr(0, startup.find("<body"))) + body +
                                      std::string(startup.substr(startup.rfind("</body>") + 7));
    EXPECT_EQ(pages[1]["html"], expected_page);
    for (const char* uri : {"http://localhost:8787/again", "http://localhost:8787/inner"}) {
      const std::string refused = std::string(uri) + " is not loaded: the server's port is not its own";
      EXPECT_TRUE(harness::poll_until(60s, [&] { return log_lines_with(inst, "INFO", refused) == 1; }))
          << refused << ": " << harness::read_file(inst.root() / "launcher.out");
    }
    fs::create_directories(QUILLMAR_E2E_ARTIFACTS);
    x().save_screenshot(
        fs::path(QUILLMAR_E2E_ARTIFACTS) /
        ("windows-port-notice-" + std::string(holder.windows ? "windows-" : "linux-") + holder.host + ".png"));

    x().request_close(window->id);
    auto status = launcher->wait_for_exit(60s);
    ASSERT_TRUE(status.has_value()) << "the launcher did not end after the close request";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << inst.launcher_stderr();
    calls = harness::read_json_lines(inst.runtime_record());
    EXPECT_TRUE(script_call(calls, app::NAVIGATION_SCRIPT).is_null()) << "the window was handed over";
    // The first load never went out, and the page's and the frame's tries were cancelled; each was
    // refused once the check had named the holder (the INFO lines, which come after each verdict).
    EXPECT_TRUE(calls_named(calls, "Navigate").empty()) << json(calls).dump();
    for (const char* name : {"NavigationStarting", "Frame.NavigationStarting"}) {
      auto starting = calls_named(calls, name);
      ASSERT_EQ(starting.size(), 1u) << name << ": " << json(calls).dump();
      EXPECT_EQ(starting[0]["cancel"], true) << name;
    }
    EXPECT_EQ(log_lines_with(inst, "ERROR", notice), 1u) << harness::read_file(inst.root() / "launcher.out");
  }
}

// The page of the server (the port is ours) follows a link of its own, and one of its frames loads
// another page of the server: each navigation is cancelled as it starts, checked, and asked for
// again once the check found the port ours, and only that second one goes out. An address of
// another origin goes at once.
TEST_F(StandInRuntime, ANavigationToTheServersAddressGoesOutOnlyAfterThePortCheck) {
  const json messages = json::array({SERVED,
                                     {{"frame", "f"}, {"navigate", "http://localhost:8787/inner"}},
                                     {{"frame", "g"}, {"navigate", "https://example.test/"}},
                                     {{"navigate", "http://localhost:8787/next"}}});
  WindowsInstallation inst({.loader = WindowsInstallation::Loader::StandIn});
  auto launcher =
      inst.start(environment(inst, {{"FIXTURE_WEBVIEW2_MESSAGES", messages.dump()}, {"FIXTURE_LISTEN", "1"}}));
  auto gone_out = [](const std::vector<json>& calls, const std::string& name, const std::string& uri) {
    return std::count_if(calls.begin(), calls.end(), [&](const json& call) {
      return call.value("call", "") == name && call.value("uri", "") == uri && !call.value("cancel", true);
    });
  };
  auto calls = wait_for_calls(
      inst,
      [&](const auto& all) {
        return gone_out(all, "NavigationStarting", "http://localhost:8787/next") > 0 &&
               gone_out(all, "Frame.NavigationStarting", "http://localhost:8787/inner") > 0;
      },
      120s);
  auto decided = [&](const std::string& name, const std::string& uri) {
    std::vector<bool> cancels;
    for (const auto& call : calls_named(calls, name)) {
      if (call.value("uri", "") == uri) cancels.push_back(call.value("cancel", false));
    }
    return cancels;
  };
  EXPECT_EQ(decided("NavigationStarting", "http://localhost:8787/next"), (std::vector<bool>{true, false}))
      << json(calls).dump();
  EXPECT_EQ(decided("Frame.NavigationStarting", "http://localhost:8787/inner"), (std::vector<bool>{true, false}));
  EXPECT_EQ(decided("Frame.NavigationStarting", "https://example.test/"), (std::vector<bool>{false}));
  std::vector<std::string> asked;
  for (const auto& call : calls_named(calls, "Navigate")) asked.push_back(call["uri"]);
  EXPECT_EQ(asked, (std::vector<std::string>{"http://localhost:8787/", "http://localhost:8787/next"}));
  auto again = calls_named(calls, "Frame.ExecuteScript");
  ASSERT_FALSE(again.empty());
  EXPECT_EQ(again.back()["script"], "location.replace(\"http://localhost:8787/inner\");");
}

// The web view's environment or its controller fails in its completion, after the server has
// started and listens: start-up fails as for a window that cannot be created. Standard error has
// the start-up failure with the runtime's cause and nothing else, the status is not 0, no page is
// loaded, and the server is gone with the launcher (its port free).
TEST_F(StandInRuntime, AWebViewThatFailsInItsCompletionFailsStartUpAndTakesTheServerAlong) {
  struct Failure {
    const char* fail;   // FIXTURE_WEBVIEW2_FAIL
    const char* cause;  // what the launcher says could not be made
  };
  const Failure failures[] = {{"environment", "cannot create the WebView2 environment"},
                              {"controller", "cannot create the WebView2 controller"}};
  for (const Failure& failure : failures) {
    SCOPED_TRACE(failure.fail);
    WindowsInstallation inst({.loader = WindowsInstallation::Loader::StandIn});
    auto launcher = inst.start(environment(inst, {{"FIXTURE_WEBVIEW2_FAIL", failure.fail}, {"FIXTURE_LISTEN", "1"}}));
    close_the_failed_starts_dialog(*launcher, inst, "Return", std::string("windows-failed-start-") + failure.fail);
    const std::string stderr_text = inst.launcher_stderr();
    const std::string head = std::string("Failed to setup app: ") + failure.cause + ": ";
    const std::string tail = " (os error " + std::to_string(static_cast<unsigned long>(E_ACCESSDENIED_CODE)) + ")\n";
    EXPECT_TRUE(stderr_text.starts_with(head) && stderr_text.ends_with(tail) &&
                std::count(stderr_text.begin(), stderr_text.end(), '\n') == 1)
        << "standard error: " << stderr_text;
    auto calls = harness::read_json_lines(inst.runtime_record());
    auto failed = calls_named(calls, "creation failed");
    ASSERT_EQ(failed.size(), 1u) << "the runtime never failed: " << json(calls).dump();
    EXPECT_EQ(failed[0]["which"], failure.fail);
    EXPECT_TRUE(calls_named(calls, "Navigate").empty() && calls_named(calls, "NavigateToString").empty())
        << "a page was loaded: " << json(calls).dump();
    EXPECT_EQ(log_lines_with(inst, "ERROR", failure.cause), 1u) << harness::read_file(inst.root() / "launcher.out");
    EXPECT_TRUE(fs::exists(inst.marker())) << "the server never started";
    // Only the server's end lets the prefix become idle.
    wait_until_prefix_idle();
    EXPECT_FALSE(harness::port_taken(8787)) << "the server outlived the launcher";
  }
}

// The server's working directory `_up_` is missing: start-up fails with the window already made,
// and says so on screen as on standard error; OK (Return) or Escape ends the launcher with status 1.
TEST_F(StandInRuntime, AMissingServerFolderIsShownInTheErrorDialogAndEndsWithStatusOne) {
  for (const char* key : {"Return", "Escape"}) {
    SCOPED_TRACE(key);
    WindowsInstallation inst({.loader = WindowsInstallation::Loader::StandIn});
    fs::remove_all(inst.folder() / "_up_");
    auto launcher = inst.start(environment(inst, {{"FIXTURE_LISTEN", "1"}}));
    close_the_failed_starts_dialog(*launcher, inst, key, std::string("windows-failed-start-no-up-") + key);
    const std::string stderr_text = inst.launcher_stderr();
    const std::string head =
        "failed to start lan-server sidecar: working directory " + windows_path(inst.folder() / "_up_") + ": ";
    EXPECT_TRUE(stderr_text.starts_with(head) && std::count(stderr_text.begin(), stderr_text.end(), '\n') == 1)
        << "standard error: " << stderr_text;
    EXPECT_FALSE(fs::exists(inst.marker())) << "the server started without its folder";
    wait_until_prefix_idle();
  }
}

// The page's renderer ends four times running: the window loads its start address again three
// times, then shows the shell's notice. A frame's renderer ending leaves the page alone.
TEST_F(StandInRuntime, AnEndedRendererBringsThePageBackThreeTimesThenTheNotice) {
  // Each reload goes out once the port is checked: the next end comes after it.
  const json failed = {{"process_failed", "render"}}, pause = {{"pause", true}};
  auto reloaded = [](int navigations) { return json{{"navigated", navigations}}; };
  const json messages =
      json::array({{{"process_failed", "frame"}}, pause, failed, reloaded(2), failed, reloaded(3),
                   {{"process_failed", "render"}, {"reason", "out-of-memory"}}, reloaded(4), failed});
  WindowsInstallation inst({.loader = WindowsInstallation::Loader::StandIn});
  auto launcher =
      inst.start(environment(inst, {{"FIXTURE_WEBVIEW2_MESSAGES", messages.dump()}, {"FIXTURE_LISTEN", "1"}}));
  auto window = x().wait_for_window("Quillmar", 120s);
  ASSERT_TRUE(window.has_value()) << "no window; stderr: " << inst.launcher_stderr();
  // The start-up page first, then, after the server's page and three reloads, the notice.
  auto calls = wait_for_calls(
      inst, [](const auto& all) { return calls_named(all, "NavigateToString").size() >= 2; }, 90s);

  auto pages = calls_named(calls, "NavigateToString");
  ASSERT_EQ(pages.size(), 2u) << "stderr: " << inst.launcher_stderr();
  EXPECT_EQ(pages[0]["html"], std::string(shell::STARTUP_PAGE_HTML));
  EXPECT_NE(pages[1]["html"].get<std::string>().find("<h1>The page stopped working</h1>"), std::string::npos);
  std::vector<std::string> loaded;
  for (const auto& call : calls_named(calls, "Navigate")) loaded.push_back(call["uri"]);
  EXPECT_EQ(loaded, std::vector<std::string>(4, "http://localhost:8787/")) << "the hand-over's load and three again";

  x().request_close(window->id);
  auto status = launcher->wait_for_exit(60s);
  ASSERT_TRUE(status.has_value()) << "the launcher did not end after the close request";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << inst.launcher_stderr();
  wait_until_prefix_idle();
}

// A context menu runs its own modal loop inside the request that opened it, and that loop hands
// on a close request: the menu closes first, then the window, and the launcher ends with status 0.
TEST_F(StandInRuntime, ACloseRequestWhileAContextMenuIsOpenClosesTheWindow) {
  const json messages = json::array({
      SERVED,
      request(1, "menu.new", {{"kind", "item"}, {"id", "rename"}, {"text", "Rename"}}),
      request(2, "menu.new", {{"kind", "menu"}, {"items", json::array({1})}}),
      request(3, "menu.popup", {{"rid", 2}, {"x", 40}, {"y", 40}}),
  });
  WindowsInstallation inst({.loader = WindowsInstallation::Loader::StandIn});
  auto launcher =
      inst.start(environment(inst, {{"FIXTURE_WEBVIEW2_MESSAGES", messages.dump()}, {"FIXTURE_LISTEN", "1"}}));
  auto window = x().wait_for_window("Quillmar", 120s);
  ASSERT_TRUE(window.has_value()) << inst.launcher_stderr();
  // The window shows before its web view has loaded anything, so before the page opens the menu.
  auto mapped = [&] {
    int count = 0;
    for (const auto& shown : x().top_level_windows()) count += shown.mapped ? 1 : 0;
    return count;
  };
  const int before = mapped();
  auto calls = wait_for_calls(
      inst, [](const auto& all) { return calls_named(all, "PostWebMessageAsJson").size() >= 2; }, 60s);
  ASSERT_EQ(calls_named(calls, "PostWebMessageAsJson").size(), 2u) << "the menu was not made";
  ASSERT_TRUE(harness::poll_until(30s, [&] { return mapped() > before; })) << "the context menu did not open";

  x().request_close(window->id);
  auto status = launcher->wait_for_exit(60s);
  ASSERT_TRUE(status.has_value()) << "the launcher did not end after the close request";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << inst.launcher_stderr();
  wait_until_prefix_idle();
}

// Nothing listened when the first load was checked: it never went out, and the start-up page is
// shown in its place.
void expect_the_startup_page_without_a_first_load(const std::vector<json>& calls) {
  auto pages = calls_named(calls, "NavigateToString");
  ASSERT_EQ(pages.size(), 1u) << json(calls).dump();
  EXPECT_EQ(pages[0]["html"], std::string(shell::STARTUP_PAGE_HTML));
  EXPECT_TRUE(calls_named(calls, "Navigate").empty()) << "the start address was asked for while nothing listened";
}

// A server that never listens: the window shows the start-up page; after the probe's last attempt
// the failure notice reaches that page through the runtime's ExecuteScript, byte for byte, and the
// page is never handed over.
TEST_F(StandInRuntime, WithoutAServerTheStartupPageGetsTheFailureNotice) {
  WindowsInstallation inst({.loader = WindowsInstallation::Loader::StandIn});
  auto launcher = inst.start(environment(inst));
  const std::string notice = app::FAILURE_PAGE_SCRIPT;
  auto calls = wait_for_calls(inst, [&](const auto& all) { return !script_call(all, notice).is_null(); }, 120s);
  std::vector<std::string> scripts;
  for (const auto& call : calls_named(calls, "ExecuteScript")) {
    if (call["script"] != PAGE_QUESTION) scripts.push_back(call["script"]);
  }
  EXPECT_EQ(scripts, std::vector<std::string>{notice}) << inst.launcher_stderr();
  expect_the_startup_page_without_a_first_load(calls);
  EXPECT_EQ(script_call(calls, notice)["document"], "string") << "the notice went to another page than ours";
}

// The window's first load is the start-up page, never the server's address: the hand-over's script
// runs in that page once the server listens, and only then is the server's address asked for.
TEST_F(StandInRuntime, TheHandOverRunsInTheStartupPageAndOnlyThenTheServerIsAskedFor) {
  WindowsInstallation inst({.loader = WindowsInstallation::Loader::StandIn});
  auto launcher = inst.start(environment(inst, {{"FIXTURE_LISTEN", "1"}}));
  const std::string handed_over = app::NAVIGATION_SCRIPT;
  auto calls = wait_for_calls(
      inst,
      [&](const auto& all) {
        return !script_call(all, handed_over).is_null() && !calls_named(all, "Navigate").empty();
      },
      120s);
  ASSERT_FALSE(script_call(calls, handed_over).is_null()) << "no hand-over; stderr: " << inst.launcher_stderr();
  auto pages = calls_named(calls, "NavigateToString");
  ASSERT_EQ(pages.size(), 1u) << json(calls).dump();
  EXPECT_EQ(pages[0]["html"], std::string(shell::STARTUP_PAGE_HTML));
  EXPECT_EQ(script_call(calls, handed_over)["document"], "string");
  auto navigations = calls_named(calls, "Navigate");
  ASSERT_EQ(navigations.size(), 1u);
  EXPECT_LT(std::find(calls.begin(), calls.end(), script_call(calls, handed_over)),
            std::find(calls.begin(), calls.end(), navigations[0]))
      << "the server's address was asked for before the hand-over";
}

// The server was given up and the failure notice shown in the start-up page; then the page's
// renderer ends. The window shows the notice again, in the start-up page, and never loads the
// start address again, where nothing answers: the runtime's error page would stay for good.
TEST_F(StandInRuntime, AfterTheServerWasGivenUpAnEndedRendererBringsTheFailureNoticeBack) {
  const std::string notice = app::FAILURE_PAGE_SCRIPT;
  const json messages = json::array({{{"wait_for_script", notice}}, {{"process_failed", "render"}}});
  WindowsInstallation inst({.loader = WindowsInstallation::Loader::StandIn});
  auto launcher = inst.start(environment(
      inst, {{"FIXTURE_WEBVIEW2_PLAY_IN_STARTUP_PAGE", "1"}, {"FIXTURE_WEBVIEW2_MESSAGES", messages.dump()}}));
  auto calls = wait_for_calls(
      inst, [](const auto& all) { return calls_named(all, "NavigateToString").size() >= 2; }, 120s);
  auto pages = calls_named(calls, "NavigateToString");
  ASSERT_EQ(pages.size(), 2u) << "the page that came back was not ours; stderr: " << inst.launcher_stderr()
                              << "; calls: " << json(calls).dump();
  EXPECT_EQ(pages[0]["html"], std::string(shell::STARTUP_PAGE_HTML));
  const std::string again = pages[1]["html"];
  const std::string_view startup = shell::STARTUP_PAGE_HTML;
  EXPECT_EQ(again.substr(0, startup.find("<body>")), startup.substr(0, startup.find("<body>")))
      << "not the start-up page: " << again;
  EXPECT_NE(again.find("<script>" + notice + "</script></body>"), std::string::npos)
      << "the notice is not run at the end of the page's body: " << again;
  EXPECT_TRUE(calls_named(calls, "Navigate").empty()) << "the start address was loaded, with nothing listening";
}

// The web view's own colour, which the window shows before anything is painted and under pages
// that set none: the start-up page's background (light: Wine has no dark app mode) until a
// document other than the start-up page loads, then the engine's white. With a start address
// that loads, white comes as its page loads; with one that fails, the error page and the
// start-up page keep the start-up colour (up to a request of the start-up page, which comes once
// it has loaded). Behind the web view (the stand-in paints nothing) the window's client area has
// the start-up page's background too.
TEST_F(StandInRuntime, TheWebViewShowsTheStartupPagesColourUntilAnotherPageLoads) {
  const shell::PageColour light = shell::STARTUP_BACKGROUND.light;
  const json startup_colour = json::array({255, light.red, light.green, light.blue});
  const json white = json::array({255, 255, 255, 255});
  // A request of the start-up page (a string the runtime shows without an address): answered with
  // a refusal once the page has loaded.
  json from_startup_page = request(1, "app.name", json::object());
  from_startup_page["source"] = "about:blank";
  const json asked = json::array({json{{"pause", true}}, from_startup_page});
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::vector<json> colours;  // put_DefaultBackgroundColor, in order
  };
  const Case cases[] = {
      {"the start address loads", {{"FIXTURE_LISTEN", "1"}}, {startup_colour, white}},
      {"no server comes",
       {{"FIXTURE_WEBVIEW2_PLAY_IN_STARTUP_PAGE", "1"}, {"FIXTURE_WEBVIEW2_MESSAGES", asked.dump()}},
       {startup_colour}},
  };
  auto colours_of = [](const std::vector<json>& calls) {
    std::vector<json> colours;
    for (const auto& call : calls_named(calls, "put_DefaultBackgroundColor")) colours.push_back(call["argb"]);
    return colours;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WindowsInstallation inst({.loader = WindowsInstallation::Loader::StandIn});
    auto launcher = inst.start(environment(inst, c.env));
    auto window = x().wait_for_window("Quillmar", 120s);
    ASSERT_TRUE(window.has_value()) << "no window; stderr: " << inst.launcher_stderr();
    const std::uint32_t startup_rgb = std::uint32_t{light.red} << 16 | std::uint32_t{light.green} << 8 | light.blue;
    std::uint32_t most = 0;
    EXPECT_TRUE(harness::poll_until(60s, [&] {
      auto colours = x().window_colours(window->id);
      int count = 0;
      for (const auto& [colour, n] : colours) {
        if (n > count) std::tie(most, count) = std::make_pair(colour, n);
      }
      return most == startup_rgb;
    })) << "the window's client area is mostly #" << std::hex << most;
    auto calls = wait_for_calls(
        inst,
        [&](const auto& all) {
          return colours_of(all).size() >= c.colours.size() &&
                 (c.colours.size() > 1 || !calls_named(all, "PostWebMessageAsJson").empty());
        },
        60s);
    EXPECT_EQ(colours_of(calls), c.colours) << json(calls).dump() << inst.launcher_stderr();
    // The start-up colour is in place before anything loads.
    auto first = std::find_if(calls.begin(), calls.end(), [](const json& call) {
      return call.value("call", "") == "put_DefaultBackgroundColor";
    });
    auto navigate = std::find_if(calls.begin(), calls.end(), [](const json& call) { return call.value("call", "") == "Navigate"; });
    EXPECT_LT(first, navigate);
  }  // the launcher killed, then the installation's programs ended
}

// The web view follows the window's client area when the window is resized.
TEST_F(StandInRuntime, TheWebViewFollowsTheWindowsSize) {
  WindowsInstallation inst({.loader = WindowsInstallation::Loader::StandIn});
  auto launcher = inst.start(environment(inst, {{"FIXTURE_LISTEN", "1"}}));
  auto window = x().wait_for_window("Quillmar", 120s);
  ASSERT_TRUE(window.has_value()) << inst.launcher_stderr();
  wait_for_call(inst, "Navigate");
  TempDir scratch;
  Process resize("/usr/bin/xdotool", {"windowsize", std::to_string(window->id), "1000", "700"},
                 {{"DISPLAY", window_display()}}, scratch.path, scratch.path / "out", scratch.path / "err");
  ASSERT_TRUE(resize.wait_for_exit(30s).has_value());
  auto calls = wait_for_calls(
      inst,
      [](const auto& all) {
        auto bounds = calls_named(all, "put_Bounds");
        return !bounds.empty() && bounds.back()["bounds"] == json::array({0, 0, 1000, 700});
      },
      30s);
  auto bounds = calls_named(calls, "put_Bounds");
  ASSERT_FALSE(bounds.empty());
  EXPECT_EQ(bounds.back()["bounds"], json::array({0, 0, 1000, 700}));
}

// The user's interface language reaches the environment options as a locale name.
TEST_F(StandInRuntime, AGermanUserGetsTheWebViewInGerman) {
  WindowsInstallation inst({.loader = WindowsInstallation::Loader::StandIn});
  auto launcher = inst.start(environment(inst, {{"LC_ALL", "de_DE.UTF-8"}}));
  auto calls = wait_for_call(inst, "CreateCoreWebView2EnvironmentWithOptions", 120s);
  auto environments = calls_named(calls, "CreateCoreWebView2EnvironmentWithOptions");
  ASSERT_EQ(environments.size(), 1u) << inst.launcher_stderr();
  EXPECT_EQ(environments[0]["language"], "de-DE");
}

// A runtime without the newer settings extensions: their switches are skipped, the rest apply,
// and the page still loads.
TEST_F(StandInRuntime, SwitchesOfAMissingSettingsExtensionAreSkipped) {
  WindowsInstallation inst({.loader = WindowsInstallation::Loader::StandIn});
  auto launcher = inst.start(environment(inst, {{"FIXTURE_WEBVIEW2_SETTINGS_UP_TO", "5"}, {"FIXTURE_LISTEN", "1"}}));
  auto calls = wait_for_call(inst, "Navigate", 120s);
  ASSERT_FALSE(calls_named(calls, "Navigate").empty()) << inst.launcher_stderr();
  std::set<std::string> names;
  for (const auto& call : calls_named(calls, "setting")) names.insert(call["name"]);
  EXPECT_EQ(names, (std::set<std::string>{"IsStatusBarEnabled", "AreDefaultContextMenusEnabled",
                                          "IsZoomControlEnabled", "AreDevToolsEnabled", "IsScriptEnabled",
                                          "IsPinchZoomEnabled", "AreDefaultScriptDialogsEnabled"}));
}

// The page asks for a new window and for a permission: the first is handled without a window,
// the second denied.
TEST_F(StandInRuntime, NewWindowsAreRefusedAndPermissionsDenied) {
  WindowsInstallation inst({.loader = WindowsInstallation::Loader::StandIn});
  auto launcher = inst.start(environment(
      inst, {{"FIXTURE_WEBVIEW2_PLAY", "new-window,permission"}, {"FIXTURE_WEBVIEW2_PLAY_IN_STARTUP_PAGE", "1"}}));
  auto calls = wait_for_call(inst, "PermissionRequested.put_State", 120s);
  auto handled = calls_named(calls, "NewWindowRequested.put_Handled");
  ASSERT_EQ(handled.size(), 1u) << inst.launcher_stderr();
  EXPECT_EQ(handled[0]["value"], true);
  EXPECT_TRUE(calls_named(calls, "NewWindowRequested.put_NewWindow").empty()) << "a window was given";
  auto permission = calls_named(calls, "PermissionRequested.put_State");
  ASSERT_EQ(permission.size(), 1u);
  EXPECT_EQ(permission[0]["value"], "deny");
}

// A played web message of document `token` in `frame` ("": the top frame) at `source`.
json web_message(const std::string& frame, const std::string& source, const std::string& token, int id,
                 const std::string& operation, const json& args = json::object(),
                 const std::string& key = "<bridge key>") {
  json entry = {
      {"source", source},
      {"message", {{"key", key}, {"document", token}, {"id", id}, {"operation", operation}, {"args", args.dump()}}}};
  if (!frame.empty()) entry["frame"] = frame;
  return entry;
}

// The answers the launcher posted to one frame ("": the top frame), by request id.
std::map<int, json> answers_to(const std::vector<json>& calls, const std::string& frame) {
  std::map<int, json> answers;
  for (const auto& call : calls_named(calls, frame.empty() ? "PostWebMessageAsJson" : "Frame.PostWebMessageAsJson")) {
    if (frame.empty() || call["frame"] == frame) answers[call["message"]["id"]] = call["message"];
  }
  return answers;
}

const json GRANTED_TITLE = "\"Quillmar\"";
const std::string NOT_ALLOWED = "Command window.title not allowed by ACL";

// The top document's requests, decided by the origin of the document that sent them with the
// shell's own decision, each answered to that document; a request with another key, or from
// another source than the document's, gets no answer at all.
TEST_F(StandInRuntime, TheTopDocumentsRequestsAreDecidedByItsOriginAndAnsweredToIt) {
  const std::string local = "http://localhost:8787/", remote = "http://127.0.0.1:8787/files/page.html";
  const json messages = json::array({
      SERVED,
      web_message("", local, "d0c", 1, "window.title"),
      web_message("", local, "d0c", 2, "window.title", json::object(), "not-the-key"),
      web_message("", remote, "d0c", 3, "window.title"),
      web_message("", local, "d0c", 4, "app.name"),
      json{{"answers", 2}},
      json{{"load", true}},
      web_message("", remote, "d1c", 5, "window.title"),
  });
  WindowsInstallation inst({.loader = WindowsInstallation::Loader::StandIn});
  auto launcher =
      inst.start(environment(inst, {{"FIXTURE_WEBVIEW2_MESSAGES", messages.dump()}, {"FIXTURE_LISTEN", "1"}}));
  auto calls = wait_for_calls(inst, [](const auto& all) { return answers_to(all, "").count(5) > 0; }, 120s);

  auto answers = answers_to(calls, "");
  ASSERT_EQ(answers.size(), 3u) << "answers: " << json(calls_named(calls, "PostWebMessageAsJson")).dump()
                                << "; stderr: " << inst.launcher_stderr();
  EXPECT_EQ(answers[1], (json{{"document", "d0c"}, {"id", 1}, {"ok", true}, {"body", GRANTED_TITLE}}));
  EXPECT_EQ(answers.count(2), 0u) << "a request with another key was answered";
  EXPECT_EQ(answers.count(3), 0u) << "a request from another source than its document's was answered";
  EXPECT_EQ(answers[4], (json{{"document", "d0c"}, {"id", 4}, {"ok", true}, {"body", GRANTED_TITLE}}));
  EXPECT_EQ(answers[5], (json{{"document", "d1c"}, {"id", 5}, {"ok", false}, {"body", NOT_ALLOWED}}));

  // The bridge script is the first script of every document, and carries this run's key.
  auto scripts = calls_named(calls, "AddScriptToExecuteOnDocumentCreated");
  ASSERT_FALSE(scripts.empty());
  EXPECT_NE(scripts[0]["script"].get<std::string>().find("window.__quillmar"), std::string::npos);
}

// A frame is local content only when the runtime's source and the origin the bridge script read
// in the document both name the server: a sandboxed frame of the server's address (its origin
// opaque) is refused, and so is a frame whose script names the server from another source.
TEST_F(StandInRuntime, AFrameIsLocalOnlyWhenItsSourceAndItsOwnOriginNameTheServer) {
  const std::string local = "http://localhost:8787/files/frame.html", remote = "http://127.0.0.1:8787/files/frame.html";
  json sandboxed = web_message("sandboxed", local, "s1", 1, "window.title");
  sandboxed["origin"] = "null";
  json claiming = web_message("claiming", remote, "c1", 1, "window.title");
  claiming["origin"] = "http://localhost:8787";
  const json messages =
      json::array({SERVED, web_message("local", local, "l1", 1, "window.title"), sandboxed, claiming});
  WindowsInstallation inst({.loader = WindowsInstallation::Loader::StandIn});
  auto launcher =
      inst.start(environment(inst, {{"FIXTURE_WEBVIEW2_MESSAGES", messages.dump()}, {"FIXTURE_LISTEN", "1"}}));
  auto calls = wait_for_calls(
      inst, [](const auto& all) { return calls_named(all, "Frame.PostWebMessageAsJson").size() >= 3; }, 120s);

  EXPECT_EQ(answers_to(calls, "local")[1], (json{{"document", "l1"}, {"id", 1}, {"ok", true}, {"body", GRANTED_TITLE}}))
      << json(calls).dump() << inst.launcher_stderr();
  EXPECT_EQ(answers_to(calls, "sandboxed")[1],
            (json{{"document", "s1"}, {"id", 1}, {"ok", false}, {"body", NOT_ALLOWED}}));
  EXPECT_EQ(answers_to(calls, "claiming")[1],
            (json{{"document", "c1"}, {"id", 1}, {"ok", false}, {"body", NOT_ALLOWED}}));
}

// A frame's channel answers its own document's token only: never a token of another document of
// the page (another frame's, the top document's, the frame's previous document's after a new
// load), never one of its own document's tokens from another source or origin, and a message
// without the run's key makes no document known.
TEST_F(StandInRuntime, AFramesChannelAnswersOnlyItsOwnDocumentsToken) {
  const std::string local = "http://localhost:8787/files/frame.html";
  json null_origin = web_message("a", local, "a2", 9, "window.title");
  null_origin["origin"] = "null";
  const json messages = json::array({
      SERVED,
      web_message("a", local, "a1", 1, "window.title"),
      web_message("", "http://localhost:8787/", "t1", 1, "window.title"),
      web_message("b", local, "b1", 1, "window.title"),
      web_message("c", local, "c0", 1, "window.title", json::object(), "not-the-key"),
      web_message("c", local, "c1", 2, "window.title"),
      web_message("a", local, "b1", 2, "window.title"),
      web_message("a", local, "t1", 3, "window.title"),
      json{{"answers", 4}},
      json{{"frame", "a"}, {"load", true}},
      web_message("a", local, "a1", 4, "window.title"),
      web_message("a", local, "b1", 5, "window.title"),
      web_message("a", local, "t1", 6, "window.title"),
      web_message("a", local, "a2", 8, "window.title"),
      null_origin,
      web_message("a", "http://127.0.0.1:8787/files/frame.html", "a2", 10, "window.title"),
      web_message("a", local, "a2", 11, "window.title"),
  });
  WindowsInstallation inst({.loader = WindowsInstallation::Loader::StandIn});
  auto launcher =
      inst.start(environment(inst, {{"FIXTURE_WEBVIEW2_MESSAGES", messages.dump()}, {"FIXTURE_LISTEN", "1"}}));
  auto calls = wait_for_calls(inst, [](const auto& all) { return answers_to(all, "a").count(11) > 0; }, 120s);

  auto granted = [](const std::string& token, int id) {
    return json{{"document", token}, {"id", id}, {"ok", true}, {"body", GRANTED_TITLE}};
  };
  const auto a = answers_to(calls, "a");
  EXPECT_EQ(a, (std::map<int, json>{{1, granted("a1", 1)}, {8, granted("a2", 8)}, {11, granted("a2", 11)}}))
      << json(calls).dump() << inst.launcher_stderr();
  EXPECT_EQ(answers_to(calls, "b"), (std::map<int, json>{{1, granted("b1", 1)}}));
  EXPECT_EQ(answers_to(calls, "c"), (std::map<int, json>{{2, granted("c1", 2)}}));
  EXPECT_EQ(answers_to(calls, ""), (std::map<int, json>{{1, granted("t1", 1)}}));
}

// Child frames: each frame's requests are decided by its own document's origin and answered to
// that frame; an event reaches each listening document in its own frame, and a frame's new
// document no longer hears what the old one listened to.
TEST_F(StandInRuntime, EachFrameIsAnsweredAndHearsEventsAsItsOwnDocument) {
  const std::string local = "http://localhost:8787/files/frame.html", remote = "http://127.0.0.1:8787/files/frame.html";
  const json ping = {{"event", "ping"}, {"handler", 1}};
  const json messages = json::array({
      SERVED,
      web_message("local", local, "f1", 1, "window.title"),
      web_message("remote", remote, "r1", 1, "window.title"),
      web_message("local", local, "f1", 2, "event.listen", ping),
      web_message("", "http://localhost:8787/", "t1", 1, "event.listen", ping),
      web_message("", "http://localhost:8787/", "t1", 2, "event.emit", {{"event", "ping"}, {"payload", {{"n", 1}}}}),
      json{{"answers", 5}},
      json{{"frame", "local"}, {"load", true}},
      web_message("", "http://localhost:8787/", "t1", 3, "event.emit", {{"event", "ping"}, {"payload", {{"n", 2}}}}),
  });
  WindowsInstallation inst({.loader = WindowsInstallation::Loader::StandIn});
  auto launcher =
      inst.start(environment(inst, {{"FIXTURE_WEBVIEW2_MESSAGES", messages.dump()}, {"FIXTURE_LISTEN", "1"}}));
  // Both emits delivered to the top document: whatever reached the frames has reached them.
  auto calls = wait_for_calls(
      inst,
      [](const auto& all) {
        return heard_by(all, "ExecuteScript", 1).size() == 2;
      },
      120s);

  std::map<std::string, std::vector<json>> frame_answers;
  for (const auto& call : calls_named(calls, "Frame.PostWebMessageAsJson")) frame_answers[call["frame"]].push_back(call["message"]);
  ASSERT_EQ(frame_answers["local"].size(), 2u) << json(calls).dump() << inst.launcher_stderr();
  EXPECT_EQ(frame_answers["local"][0], (json{{"document", "f1"}, {"id", 1}, {"ok", true}, {"body", "\"Quillmar\""}}));
  EXPECT_EQ(frame_answers["local"][1]["ok"], true) << "the frame's listener";
  ASSERT_EQ(frame_answers["remote"].size(), 1u);
  EXPECT_EQ(frame_answers["remote"][0],
            (json{{"document", "r1"}, {"id", 1}, {"ok", false}, {"body", "Command window.title not allowed by ACL"}}));

  // Both documents listen with callback 1; each delivery runs in its own frame.
  for (const auto& call : calls_named(calls, "Frame.ExecuteScript")) EXPECT_EQ(call["frame"], "local");
  const std::vector<json> in_frame = heard_by(calls, "Frame.ExecuteScript", 1);
  const std::vector<json> in_top = heard_by(calls, "ExecuteScript", 1);
  ASSERT_EQ(in_frame.size(), 1u) << "the frame's new document heard the second event, or the first went elsewhere: "
                                 << json(calls).dump();
  EXPECT_EQ(in_frame[0]["payload"], (json{{"n", 1}})) << in_frame[0];
  ASSERT_EQ(in_top.size(), 2u);
  EXPECT_EQ(in_top[0]["payload"], (json{{"n", 1}})) << in_top[0];
  EXPECT_EQ(in_top[1]["payload"], (json{{"n", 2}})) << in_top[1];
  EXPECT_NE(in_top[0]["id"], in_frame[0]["id"]) << "each document's own listener";
}

// The downloads the launcher decided, in order, as the stand-in recorded them.
std::vector<json> downloads_decided(const std::vector<json>& calls) {
  return calls_named(calls, "DownloadStarting.decided");
}

// A download goes ahead only when the window's top document is local content and the address is
// the local server's: a local page's download from elsewhere, a download with no document known,
// and a remote page's download of the server's file are all cancelled before anything is written,
// without a dialog, and each is logged.
TEST_F(StandInRuntime, ADownloadIsCancelledUnlessTheLocalPageAsksForItFromItsServer) {
  WindowsInstallation inst({.loader = WindowsInstallation::Loader::StandIn});
  const fs::path folder = inst.root() / "downloads";
  fs::create_directories(folder);
  auto download = [&](const std::string& address, const std::string& name) {
    return json{{"download", address}, {"path", windows_path(folder / name)}};
  };
  const std::vector<std::string> refused = {"http://127.0.0.1:8787/files/a.txt", "https://example.com/b.txt",
                                            "http://localhost:8787/files/c.txt", "http://localhost:8787/files/d.txt"};
  const json messages = json::array({
      SERVED,
      web_message("", "http://localhost:8787/", "t1", 1, "window.title"),
      json{{"answers", 1}},
      download(refused[0], "a.txt"),
      download(refused[1], "b.txt"),
      json{{"load", true}},
      download(refused[2], "c.txt"),
      web_message("", "http://127.0.0.1:8787/", "r1", 2, "window.title"),
      json{{"answers", 2}},
      download(refused[3], "d.txt"),
  });
  auto launcher =
      inst.start(environment(inst, {{"FIXTURE_WEBVIEW2_MESSAGES", messages.dump()}, {"FIXTURE_LISTEN", "1"}}));
  auto calls = wait_for_calls(inst, [](const auto& all) { return downloads_decided(all).size() >= 4; }, 120s);

  const auto decided = downloads_decided(calls);
  ASSERT_EQ(decided.size(), 4u) << json(calls).dump() << inst.launcher_stderr();
  for (std::size_t i = 0; i < decided.size(); ++i) {
    SCOPED_TRACE(refused[i]);
    EXPECT_EQ(decided[i]["uri"], refused[i]);
    EXPECT_EQ(decided[i]["cancel"], true);
    EXPECT_EQ(decided[i]["handled"], false);
    EXPECT_EQ(log_lines_with(inst, "INFO", "refused the download of " + refused[i] +
                                               ": only the local page may download, and only from its own server"),
              1u);
  }
  EXPECT_TRUE(calls_named(calls, "DownloadStarting.GetDeferral").empty()) << "a refused download waited for a dialog";
  EXPECT_TRUE(fs::is_empty(folder)) << "a refused download was written";
  EXPECT_EQ(answers_to(calls, "")[2]["body"], NOT_ALLOWED) << "the last document was not remote content";
}

// Types `text` into the window that has the keyboard focus, one key at a time.
void type_text(harness::XClient& x, const std::string& text) {
  for (char c : text) x.press_keys(c == '.' ? std::string("period") : std::string(1, c));
}

// A local page's download from its server goes through the user's save dialog, also when the page
// has asked nothing yet: saved where the user chose, with the runtime's own download bar left out;
// a file that exists is replaced only when the user says so (here they don't), and a dialog
// cancelled cancels the download.
TEST_F(StandInRuntime, ALocalPagesDownloadIsSavedWhereTheUserChoosesInTheSaveDialog) {
  WindowsInstallation inst({.loader = WindowsInstallation::Loader::StandIn});
  const fs::path folder = inst.root() / "downloads";
  fs::create_directories(folder);
  { std::ofstream(folder / "kept.txt") << "the user's own\n"; }
  const std::string first = "http://localhost:8787/attachment?name=report.txt",
                    second = "http://localhost:8787/files/kept.txt";
  // The top document only announces itself, as its bridge script does when it runs; a frame's
  // answer says that the port check has come back for what came before it.
  const json announced = {{"source", "http://localhost:8787/"},
                          {"message", {{"key", "<bridge key>"}, {"document", "t1"}}}};
  const json messages = json::array({
      SERVED,
      announced,
      web_message("frame", "http://localhost:8787/files/frame.html", "f1", 1, "window.title"),
      json{{"answers", 1}},
      json{{"download", first}, {"path", windows_path(folder / "report.txt")}},
      json{{"downloads", 1}},
      json{{"download", second}, {"path", windows_path(folder / "kept.txt")}},
  });
  auto launcher =
      inst.start(environment(inst, {{"FIXTURE_WEBVIEW2_MESSAGES", messages.dump()}, {"FIXTURE_LISTEN", "1"}}));
  auto save_dialog = [&] {
    auto dialog = x().wait_for_window("Save File", 120s);
    EXPECT_TRUE(dialog.has_value()) << "no save dialog; "
                                    << json(harness::read_json_lines(inst.runtime_record())).dump()
                                    << inst.launcher_stderr();
    if (dialog) {
      EXPECT_TRUE(x().activate(dialog->id, 30s)) << "the save dialog did not take the keyboard focus";
    }
    return dialog;
  };

  // The file name the dialog suggests gives way to the user's.
  ASSERT_TRUE(save_dialog().has_value());
  x().press_keys("ctrl+a");
  type_text(x(), "saved.txt");
  x().press_keys("Return");
  auto calls = wait_for_calls(inst, [](const auto& all) { return !downloads_decided(all).empty(); }, 60s);
  auto decided = downloads_decided(calls);
  ASSERT_EQ(decided.size(), 1u) << json(calls).dump();
  EXPECT_EQ(decided[0]["cancel"], false);
  EXPECT_EQ(decided[0]["handled"], true) << "the runtime's own download bar was not left out";
  EXPECT_EQ(decided[0]["result_file_path"], windows_path(folder / "saved.txt"));
  EXPECT_EQ(harness::read_file(folder / "saved.txt"), "downloaded from " + first + "\n");
  EXPECT_FALSE(fs::exists(folder / "report.txt"));
  EXPECT_EQ(
      log_lines_with(inst, "INFO", "saving the download of " + first + " to " + windows_path(folder / "saved.txt")), 1u)
      << harness::read_file(inst.root() / "launcher.out");

  // The suggested file exists: the dialog asks before it is replaced; No, then the dialog closed.
  ASSERT_TRUE(save_dialog().has_value());
  x().press_keys("Return");
  ASSERT_TRUE(harness::poll_until(30s, [&] {
    int dialogs = 0;
    for (const auto& shown : x().top_level_windows())
      dialogs += shown.mapped && x().title(shown.id) == "Save File" ? 1 : 0;
    return dialogs >= 2;
  })) << "no question before the file was replaced";
  fs::create_directories(QUILLMAR_E2E_ARTIFACTS);
  x().save_screenshot(fs::path(QUILLMAR_E2E_ARTIFACTS) / "windows-download-replace-question.png");
  x().press_keys("n");
  x().press_keys("Escape");
  calls = wait_for_calls(inst, [](const auto& all) { return downloads_decided(all).size() >= 2; }, 60s);
  decided = downloads_decided(calls);
  ASSERT_EQ(decided.size(), 2u) << json(calls).dump();
  EXPECT_EQ(decided[1]["cancel"], true);
  EXPECT_EQ(harness::read_file(folder / "kept.txt"), "the user's own\n") << "the user's file was replaced";
  EXPECT_EQ(log_lines_with(inst, "INFO", "the download of " + second + " was cancelled in the save dialog"), 1u)
      << harness::read_file(inst.root() / "launcher.out");
}

// The question's title, and the log lines of its story, as the user reads them.
const std::string NOT_RESPONDING = "Quillmar: not responding";
const std::string PAGE_SILENT = "the page of window \"main\" is not responding";
const std::string PAGE_BACK = "the page of window \"main\" is responding again";
const std::string USER_WAITS = "the user chose to wait for the page that does not respond";
const std::string USER_RELOADS = "the user chose to reload the page that does not respond";

// Whether a window of that title is shown.
bool shown(harness::XClient& x, const std::string& title) {
  for (const auto& window : x.top_level_windows()) {
    if (window.mapped && x.title(window.id) == title) return true;
  }
  return false;
}

// The page's main thread stops: the runtime reports its renderer unresponsive and the launcher's
// questions go unanswered. After 10 s the log warns once and the user is asked; once the page runs
// again the question goes by itself and an INFO line says so.
TEST_F(StandInRuntime, APageThatStopsAnsweringGetsTheQuestionWhichGoesOnceItAnswersAgain) {
  WindowsInstallation inst({.loader = WindowsInstallation::Loader::StandIn});
  const json messages = json::array({SERVED, json{{"hang", 16000}}});
  auto launcher =
      inst.start(environment(inst, {{"FIXTURE_WEBVIEW2_MESSAGES", messages.dump()}, {"FIXTURE_LISTEN", "1"}}));
  auto window = x().wait_for_window("Quillmar", 120s);
  ASSERT_TRUE(window.has_value()) << "no window; stderr: " << inst.launcher_stderr();
  auto dialog = x().wait_for_window(NOT_RESPONDING, 90s);
  ASSERT_TRUE(dialog.has_value()) << "no question about the page; " << harness::read_file(inst.root() / "launcher.out");
  fs::create_directories(QUILLMAR_E2E_ARTIFACTS);
  x().save_screenshot(fs::path(QUILLMAR_E2E_ARTIFACTS) / "windows-page-not-responding.png");
  EXPECT_EQ(log_lines_with(inst, "WARN", PAGE_SILENT), 1u)
      << harness::read_file(inst.root() / "launcher.out");

  EXPECT_TRUE(harness::poll_until(60s, [&] { return !shown(x(), NOT_RESPONDING); }))
      << "the question stayed after the page answered again";
  EXPECT_TRUE(harness::poll_until(30s, [&] {
    return log_lines_with(inst, "INFO", PAGE_BACK) == 1;
  })) << harness::read_file(inst.root() / "launcher.out");
  EXPECT_EQ(log_lines_with(inst, "WARN", PAGE_SILENT), 1u);
  EXPECT_EQ(log_lines_with(inst, "INFO", USER_WAITS), 0u) << "the user answered nothing";

  x().request_close(window->id);
  auto status = launcher->wait_for_exit(60s);
  ASSERT_TRUE(status.has_value()) << "the launcher did not end after the close request";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << inst.launcher_stderr();
  wait_until_prefix_idle();
}

// window.print() asks the launcher (the bridge script's print request): the local page gets the
// runtime's print dialog, a remote frame's request is refused with an INFO line and nothing shown.
// A request answered after both is the point by which each has been decided.
TEST_F(StandInRuntime, OnlyTheLocalPagePrints) {
  const std::string remote = "http://192.0.2.7/";
  auto print_request = [](const std::string& frame, const std::string& source, const std::string& token) {
    json entry = {{"source", source}, {"message", {{"key", "<bridge key>"}, {"document", token}, {"print", true}}}};
    if (!frame.empty()) entry["frame"] = frame;
    return entry;
  };
  const json messages = json::array(
      {SERVED, web_message("", "http://localhost:8787/", "t1", 1, "window.title"), json{{"answers", 1}},
       print_request("", "http://localhost:8787/", "t1"), print_request("ad", remote, "r1"),
       print_request("ad", remote, "r1"), web_message("", "http://localhost:8787/", "t1", 2, "window.title"),
       json{{"answers", 2}}});
  WindowsInstallation inst({.loader = WindowsInstallation::Loader::StandIn});
  auto launcher =
      inst.start(environment(inst, {{"FIXTURE_WEBVIEW2_MESSAGES", messages.dump()}, {"FIXTURE_LISTEN", "1"}}));
  auto window = x().wait_for_window("Quillmar", 120s);
  ASSERT_TRUE(window.has_value()) << "no window; stderr: " << inst.launcher_stderr();
  auto calls = wait_for_calls(inst, [](const auto& all) { return answers_to(all, "").size() >= 2; }, 90s);
  ASSERT_EQ(answers_to(calls, "").size(), 2u) << json(calls).dump();
  EXPECT_EQ(answers_to(calls, "")[1]["ok"], true) << "the top document is not local content: " << json(calls).dump();
  const auto printed = calls_named(calls, "ShowPrintUI");
  ASSERT_EQ(printed.size(), 1u) << json(calls).dump();
  EXPECT_EQ(printed[0]["kind"], "browser");
  EXPECT_EQ(log_lines_with(inst, "INFO", "refused the print request of a document of http://192.0.2.7"), 2u)
      << harness::read_file(inst.root() / "launcher.out");

  x().request_close(window->id);
  auto status = launcher->wait_for_exit(60s);
  ASSERT_TRUE(status.has_value()) << "the launcher did not end after the close request";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << inst.launcher_stderr();
}

// The page's own dialogs are the launcher's, titled with the origin of the document that opened
// them. An alert left open for longer than the page watch's patience is no hang: no question about
// the page and no WARN line, and Return answers it (the page runs on). A confirm then open is
// dismissed by a close request of the window, unaccepted, and the window closes (status 0).
TEST_F(StandInRuntime, ThePagesOwnDialogIsNoHangAndACloseRequestClosesIt) {
  const std::string page_dialog = "http://localhost:8787 says";
  WindowsInstallation inst({.loader = WindowsInstallation::Loader::StandIn});
  const json messages = json::array({SERVED, json{{"script_dialog", "alert"}, {"message", "Saved."}},
                                     json{{"script_dialog", "confirm"}, {"message", "Leave the draft?"}}});
  auto launcher =
      inst.start(environment(inst, {{"FIXTURE_WEBVIEW2_MESSAGES", messages.dump()}, {"FIXTURE_LISTEN", "1"}}));
  auto window = x().wait_for_window("Quillmar", 120s);
  ASSERT_TRUE(window.has_value()) << "no window; stderr: " << inst.launcher_stderr();
  auto calls = wait_for_call(inst, "script dialog", 90s);
  auto opened = calls_named(calls, "script dialog");
  ASSERT_EQ(opened.size(), 1u) << "the page's alert did not open; " << json(calls).dump();
  EXPECT_EQ(opened[0]["runtime's own"], false) << "the runtime showed the page's dialog itself";
  // Past the page watch's patience and its next check from the alert's opening: the question would
  // be up by now if the open dialog counted as silence.
  std::this_thread::sleep_for(15s);
  fs::create_directories(QUILLMAR_E2E_ARTIFACTS);
  x().save_screenshot(fs::path(QUILLMAR_E2E_ARTIFACTS) / "windows-page-alert.png");
  EXPECT_FALSE(shown(x(), NOT_RESPONDING)) << "the page's alert was taken for a hang";
  EXPECT_EQ(log_lines_with(inst, "WARN", PAGE_SILENT), 0u) << harness::read_file(inst.root() / "launcher.out");
  auto alert = x().wait_for_window(page_dialog, 10s);
  ASSERT_TRUE(alert.has_value()) << "no dialog of the launcher's for the page's alert";

  ASSERT_TRUE(x().activate(alert->id, 30s)) << "the alert did not take the keyboard focus";
  x().press_keys("Return");
  auto decided = [](const std::vector<json>& all) { return calls_named(all, "ScriptDialogOpening.decided"); };
  calls = wait_for_calls(inst, [&](const auto& all) { return decided(all).size() >= 1; }, 60s);
  ASSERT_EQ(decided(calls).size(), 1u) << json(calls).dump();
  EXPECT_EQ(decided(calls)[0]["accepted"], true);

  auto confirm = x().wait_for_window(page_dialog, 60s);
  ASSERT_TRUE(confirm.has_value()) << "no confirm after the alert; " << json(calls).dump();
  x().request_close(window->id);
  auto status = launcher->wait_for_exit(60s);
  ASSERT_TRUE(status.has_value()) << "the launcher did not end after the close request";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << inst.launcher_stderr();
  calls = harness::read_json_lines(inst.runtime_record());
  ASSERT_EQ(decided(calls).size(), 2u) << json(calls).dump();
  EXPECT_EQ(decided(calls)[1]["accepted"], false) << "the dismissed confirm was accepted";
  EXPECT_EQ(log_lines_with(inst, "WARN", PAGE_SILENT), 0u) << harness::read_file(inst.root() / "launcher.out");
  wait_until_prefix_idle();
}

// What the user answers in the page's dialog is what the page gets: the text typed into a prompt's
// field, Leave on a beforeunload, Escape on a confirm (not accepted).
TEST_F(StandInRuntime, ThePagesDialogGivesThePageTheUsersAnswer) {
  struct Case {
    const char* kind;
    std::vector<std::string> keys;
    bool accepted;
    const char* text;
  };
  const Case cases[] = {{"prompt", {"End", "x", "Return"}, true, "draftx"},
                        {"beforeunload", {"l"}, true, ""},
                        {"confirm", {"Escape"}, false, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    WindowsInstallation inst({.loader = WindowsInstallation::Loader::StandIn});
    const json messages = json::array(
        {SERVED, json{{"script_dialog", c.kind}, {"message", "Name of the draft?"}, {"default_text", "draft"}}});
    auto launcher =
        inst.start(environment(inst, {{"FIXTURE_WEBVIEW2_MESSAGES", messages.dump()}, {"FIXTURE_LISTEN", "1"}}));
    auto dialog = x().wait_for_window("http://localhost:8787 says", 120s);
    ASSERT_TRUE(dialog.has_value()) << "no dialog of the page's; stderr: " << inst.launcher_stderr();
    ASSERT_TRUE(x().activate(dialog->id, 30s)) << "the dialog did not take the keyboard focus";
    for (const auto& key : c.keys) x().press_keys(key);
    auto calls = wait_for_call(inst, "ScriptDialogOpening.decided", 60s);
    auto decided = calls_named(calls, "ScriptDialogOpening.decided");
    ASSERT_EQ(decided.size(), 1u) << json(calls).dump();
    EXPECT_EQ(decided[0]["accepted"], c.accepted);
    EXPECT_EQ(decided[0]["result_text"], c.text);
  }
}

// Reload, chosen on the question: the page goes as if its process had ended, and the window loads
// its start address again through the shell's recovery.
TEST_F(StandInRuntime, ReloadOnTheQuestionLoadsTheStartAddressAgain) {
  WindowsInstallation inst({.loader = WindowsInstallation::Loader::StandIn});
  const json messages = json::array({SERVED, json{{"hang", 120000}}});
  auto launcher =
      inst.start(environment(inst, {{"FIXTURE_WEBVIEW2_MESSAGES", messages.dump()}, {"FIXTURE_LISTEN", "1"}}));
  auto window = x().wait_for_window("Quillmar", 120s);
  ASSERT_TRUE(window.has_value()) << "no window; stderr: " << inst.launcher_stderr();
  auto dialog = x().wait_for_window(NOT_RESPONDING, 90s);
  ASSERT_TRUE(dialog.has_value()) << "no question about the page; " << harness::read_file(inst.root() / "launcher.out");
  ASSERT_TRUE(x().activate(dialog->id, 30s)) << "the question did not take the keyboard focus";
  x().press_keys("r");
  auto calls = wait_for_calls(inst, [](const auto& all) { return calls_named(all, "Navigate").size() >= 2; }, 60s);
  auto navigations = calls_named(calls, "Navigate");
  ASSERT_EQ(navigations.size(), 2u) << harness::read_file(inst.root() / "launcher.out");
  EXPECT_EQ(navigations[1]["uri"], "http://localhost:8787/");
  EXPECT_EQ(log_lines_with(inst, "INFO", USER_RELOADS), 1u)
      << harness::read_file(inst.root() / "launcher.out");
  EXPECT_TRUE(harness::poll_until(30s, [&] { return !shown(x(), NOT_RESPONDING); })) << "the question stayed";

  x().request_close(window->id);
  auto status = launcher->wait_for_exit(60s);
  ASSERT_TRUE(status.has_value()) << "the launcher did not end after the close request";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << inst.launcher_stderr();
  wait_until_prefix_idle();
}

// No dialog of ours holds up the end: a close request of the window while the question about the
// page or a download's save dialog is open closes that dialog (the download is cancelled), then
// the window, and the launcher ends with status 0.
TEST_F(StandInRuntime, ACloseRequestWhileADialogOfOursIsOpenClosesItAndThenTheWindow) {
  struct Case {
    const char* name;
    const char* dialog_title;
    bool download;
  };
  for (const Case& c : {Case{"question", nullptr, false}, Case{"save dialog", "Save File", true}}) {
    SCOPED_TRACE(c.name);
    WindowsInstallation inst({.loader = WindowsInstallation::Loader::StandIn});
    const fs::path folder = inst.root() / "downloads";
    fs::create_directories(folder);
    const std::string address = "http://localhost:8787/attachment?name=report.txt";
    const json announced = {{"source", "http://localhost:8787/"},
                            {"message", {{"key", "<bridge key>"}, {"document", "t1"}}}};
    const json frame_request =
        web_message("frame", "http://localhost:8787/files/frame.html", "f1", 1, "window.title");
    const json messages =
        c.download ? json::array({SERVED, announced, frame_request, json{{"answers", 1}},
                                  json{{"download", address}, {"path", windows_path(folder / "report.txt")}}})
                   : json::array({SERVED, json{{"hang", 120000}}});
    auto launcher =
        inst.start(environment(inst, {{"FIXTURE_WEBVIEW2_MESSAGES", messages.dump()}, {"FIXTURE_LISTEN", "1"}}));
    auto window = x().wait_for_window("Quillmar", 120s);
    ASSERT_TRUE(window.has_value()) << "no window; stderr: " << inst.launcher_stderr();
    const std::string title = c.dialog_title != nullptr ? c.dialog_title : NOT_RESPONDING;
    auto dialog = x().wait_for_window(title, 90s);
    ASSERT_TRUE(dialog.has_value()) << "no " << c.name << "; " << harness::read_file(inst.root() / "launcher.out");

    x().request_close(window->id);
    auto status = launcher->wait_for_exit(60s);
    ASSERT_TRUE(status.has_value()) << "the launcher did not end after the close request";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << inst.launcher_stderr();
    if (c.download) {
      auto decided = downloads_decided(harness::read_json_lines(inst.runtime_record()));
      ASSERT_EQ(decided.size(), 1u);
      EXPECT_EQ(decided[0]["cancel"], true);
      EXPECT_FALSE(fs::exists(folder / "report.txt"));
      EXPECT_EQ(log_lines_with(inst, "INFO", "the download of " + address + " was cancelled in the save dialog"), 1u)
          << harness::read_file(inst.root() / "launcher.out");
    }
    wait_until_prefix_idle();
  }
}

// The page installs a menu bar whose item has a shortcut; the shortcut, typed on the window, is
// the item's click, and the page hears it as menu:activated.
TEST_F(StandInRuntime, AMenuBarItemsShortcutReachesThePage) {
  const json messages = json::array({
      SERVED,
      request(1, "event.listen", {{"event", "menu:activated"}, {"handler", 7}}),
      request(2, "menu.new", {{"kind", "item"}, {"id", "save"}, {"text", "Save"}, {"accelerator", "CmdOrCtrl+Shift+S"}}),
      request(3, "menu.new", {{"kind", "submenu"}, {"id", "file"}, {"text", "File"}, {"items", json::array({1})}}),
      request(4, "menu.new", {{"kind", "menu"}, {"items", json::array({2})}}),
      request(5, "menu.set_window_menu", {{"rid", 3}}),
  });
  WindowsInstallation inst({.loader = WindowsInstallation::Loader::StandIn});
  auto launcher =
      inst.start(environment(inst, {{"FIXTURE_WEBVIEW2_MESSAGES", messages.dump()}, {"FIXTURE_LISTEN", "1"}}));
  auto window = x().wait_for_window("Quillmar", 120s);
  ASSERT_TRUE(window.has_value()) << inst.launcher_stderr();
  auto calls = wait_for_calls(
      inst, [](const auto& all) { return calls_named(all, "PostWebMessageAsJson").size() >= 5; }, 60s);
  std::map<int, json> answers;
  for (const auto& call : calls_named(calls, "PostWebMessageAsJson")) answers[call["message"]["id"]] = call["message"];
  ASSERT_EQ(answers.size(), 5u) << json(calls_named(calls, "PostWebMessageAsJson")).dump();
  EXPECT_EQ(answers[2]["body"], "{\"id\":\"save\",\"rid\":1}") << "the resource numbers this test's requests use";
  EXPECT_EQ(answers[5]["ok"], true) << answers[5];
  fs::create_directories(QUILLMAR_E2E_ARTIFACTS);
  x().save_screenshot(fs::path(QUILLMAR_E2E_ARTIFACTS) / "windows-menu-bar.png");

  ASSERT_TRUE(x().activate(window->id, 10s)) << "the window did not take the keyboard focus";
  x().press_keys(window->id, "ctrl+shift+s");
  calls = wait_for_calls(inst, [&](const auto& all) { return !heard_by(all, "ExecuteScript", 7).empty(); }, 30s);
  const std::vector<json> deliveries = heard_by(calls, "ExecuteScript", 7);
  ASSERT_EQ(deliveries.size(), 1u) << "the shortcut did not reach the page";
  EXPECT_EQ(deliveries[0]["event"], "menu:activated") << deliveries[0];
  EXPECT_EQ(deliveries[0]["payload"], (json{{"id", "save"}})) << deliveries[0];
}

// A file dragged from a Linux program onto the window reaches the page as the window's
// drag-and-drop events, with its Windows path; the web view itself is never handed the drop.
TEST_F(StandInRuntime, ADroppedFileReachesThePageAsWindowEvents) {
  const json messages = json::array({SERVED, json{
      {"source", "http://localhost:8787/"},
      {"message",
       {{"key", "<bridge key>"}, {"document", "t1"}, {"id", 1}, {"operation", "event.listen"},
        {"args", json{{"event", "window:drag-drop"}, {"handler", 3}}.dump()}}}}});
  WindowsInstallation inst({.loader = WindowsInstallation::Loader::StandIn});
  auto launcher =
      inst.start(environment(inst, {{"FIXTURE_WEBVIEW2_MESSAGES", messages.dump()}, {"FIXTURE_LISTEN", "1"}}));
  auto window = x().wait_for_window("Quillmar", 120s);
  ASSERT_TRUE(window.has_value()) << inst.launcher_stderr();
  wait_for_call(inst, "PostWebMessageAsJson");

  const fs::path dropped = inst.root() / "dropped file.txt";
  { std::ofstream(dropped) << "a file from the desktop\n"; }
  Process source(QUILLMAR_DRAG_SOURCE, {dropped.string(), "900", "100"}, {{"DISPLAY", window_display()}},
                 inst.root(), inst.root() / "drag.out", inst.root() / "drag.err");
  ASSERT_TRUE(x().wait_for_window("DragSource", 30s).has_value()) << harness::read_file(inst.root() / "drag.err");
  // Press on the source, move across to the middle of the window in small steps, release.
  x().move_pointer(1000, 200);
  std::this_thread::sleep_for(200ms);
  x().button(1, true);
  for (int step = 1; step <= 30; ++step) {
    x().move_pointer(1000 - step * 20, 200 + step * 5);
    std::this_thread::sleep_for(30ms);
  }
  std::this_thread::sleep_for(300ms);
  x().button(1, false);

  auto delivered = [&](const std::vector<json>& all, const std::string& phase) {
    std::vector<json> payloads;
    for (const auto& data : heard_by(all, "ExecuteScript", 3)) {
      if (data["payload"].is_object() && data["payload"].value("phase", "") == phase) payloads.push_back(data["payload"]);
    }
    return payloads;
  };
  auto calls = wait_for_calls(inst, [&](const auto& all) { return !delivered(all, "drop").empty(); }, 30s);
  auto drops = delivered(calls, "drop");
  ASSERT_EQ(drops.size(), 1u) << "the drop did not reach the page; deliveries: " << json(calls_named(calls, "ExecuteScript")).dump();
  EXPECT_EQ(drops[0]["paths"], json::array({windows_path(dropped)}));
  EXPECT_FALSE(delivered(calls, "enter").empty()) << "no enter event before the drop";
}

}  // namespace
}  // namespace quillmar::e2e_win
