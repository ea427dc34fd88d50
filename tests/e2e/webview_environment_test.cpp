// The web view's environment in a real window: language, autoplay, no zoom and no developer
// tools through real input, and the missing-runtime dialog.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <utility>

#include "harness.h"
#include "launcher_test.h"

namespace quillmar::e2e {
namespace {

using nlohmann::json;

class WebViewEnvironment : public LauncherTest {};

// The drag source's reports (drag_source.cpp).
class SourceReports {
 public:
  explicit SourceReports(fs::path file) : file_(std::move(file)) {}
  // Waits for `line` among the reports after the last one this waited for.
  bool wait_for_next(const std::string& line) { return wait_for(line, next_); }
  // Waits for `line` among all the reports.
  bool wait_for_any(const std::string& line) {
    std::size_t anywhere = 0;
    return wait_for(line, anywhere);
  }
  std::string all() const { return "drag source reports:\n" + read_file(file_); }

 private:
  bool wait_for(const std::string& line, std::size_t& from) {
    return poll_until(30s, [&] {
      std::istringstream in(read_file(file_));
      std::size_t index = 0;
      for (std::string report; std::getline(in, report); ++index) {
        if (index >= from && report == line) {
          from = index + 1;
          return true;
        }
      }
      return false;
    });
  }

  fs::path file_;
  std::size_t next_ = 0;
};

auto page_event(const std::string& name) {
  return [name](const json& e) { return e.value("kind", "") == "report" && e.value("event", "") == name; };
}

// The env page's "env" report once the hand-over is done; nothing, with a failure that tells what
// the test saw instead, when either doesn't come within a minute.
std::optional<json> env_report(const Installation& inst) {
  if (!inst.release_pages_after_hand_over(60s)) {
    ADD_FAILURE() << inst.saw_instead("the hand-over in the launcher's log");
    return std::nullopt;
  }
  auto env = inst.wait_for_event(page_event("env"), 60s);
  if (!env.has_value()) ADD_FAILURE() << inst.saw_instead("the page's \"env\" report");
  return env;
}

TEST_F(WebViewEnvironment, TheUserInterfaceLanguageBecomesThePageLanguage) {
  LauncherOnPage run("env.html", {{"LANGUAGE", "de"}, {"LANG", "de_DE.UTF-8"}});
  auto& [xvfb, inst, launcher, x] = run;
  auto env = env_report(inst);
  ASSERT_TRUE(env.has_value());
  EXPECT_EQ((*env)["language"], "de");
  bool saw_request = false;
  for (const auto& e : inst.events()) {
    if (e.value("kind", "") != "request") continue;
    saw_request = true;
    EXPECT_EQ(e["headers"].value("Accept-Language", "").substr(0, 2), "de") << e["headers"];
  }
  EXPECT_TRUE(saw_request);
}

TEST_F(WebViewEnvironment, MediaMayStartWithoutAGesture) {
  LauncherOnPage run("env.html");
  auto& [xvfb, inst, launcher, x] = run;
  auto env = env_report(inst);
  ASSERT_TRUE(env.has_value());
  EXPECT_EQ((*env)["autoplay_blocked"], false) << (*env)["autoplay"];
}

TEST_F(WebViewEnvironment, ZoomKeysAndDeveloperToolShortcutsDoNothing) {
  LauncherOnPage run("env.html");
  auto& [xvfb, inst, launcher, x] = run;
  ASSERT_TRUE(env_report(inst).has_value());
  auto window = main_window(x, inst);
  ASSERT_TRUE(window.has_value());

  auto latest_view = [&] {
    json last;
    for (const auto& e : inst.events()) {
      if (page_event("view")(e)) last = e;
    }
    return last;
  };
  auto view_reports = [&] {
    int n = 0;
    for (const auto& e : inst.events()) n += page_event("view")(e) ? 1 : 0;
    return n;
  };
  ASSERT_TRUE(inst.wait_for_event(page_event("view"), 30s).has_value())
      << inst.saw_instead("the page's first \"view\" report");
  json before = latest_view();
  const int windows_before = static_cast<int>(x.top_level_windows().size());

  x.press_keys(window->id, "ctrl+plus");
  x.press_keys(window->id, "ctrl+equal");
  x.press_keys(window->id, "ctrl+minus");
  x.scroll(window->id, 4, "ctrl");
  x.scroll(window->id, 4, "ctrl");
  x.press_keys(window->id, "F12");
  x.press_keys(window->id, "ctrl+shift+i");
  x.press_keys(window->id, "ctrl+shift+c");

  // Let the page report several more times after the input.
  const int seen = view_reports();
  ASSERT_TRUE(inst.wait_for_event([&](const json&) { return view_reports() >= seen + 5; }, 30s).has_value())
      << inst.saw_instead("five more \"view\" reports after the input");
  json after = latest_view();
  for (const char* key : {"innerWidth", "innerHeight", "devicePixelRatio", "scale"}) {
    EXPECT_EQ(after[key], before[key]) << key << ": the page was zoomed or an inspector took room";
  }
  EXPECT_EQ(static_cast<int>(x.top_level_windows().size()), windows_before) << "an inspector window opened";
  save_artifact(x, "webview_after_zoom_keys");
}

class MissingRuntime : public WebViewEnvironment, public ::testing::WithParamInterface<const char*> {};

TEST_P(MissingRuntime, ShowsTheDialogAndStopsStartUpWithoutTheServer) {
  Xvfb xvfb;
  Installation inst;
  auto env = inst.environment(xvfb, {{"WEBKIT_EXEC_PATH", (inst.root() / "no-webkit-here").string()}});
  auto launcher = inst.start(env);
  XClient x(xvfb.display());
  auto dialog = x.wait_for_window("Error", 60s);
  ASSERT_TRUE(dialog.has_value()) << inst.saw_instead("the dialog \"Error\" to be mapped");
  save_artifact(x, "missing_runtime_dialog");
  EXPECT_FALSE(launcher->wait_for_exit(1s).has_value()) << "the dialog is modal: start-up waits for it";
  // The theme's error icon (Adwaita's dialog-error is a red disc, rgb(212, 41, 41)) stands beside
  // the text; nothing else on the screen is red.
  EXPECT_GT(x.count_pixels_near(212, 41, 41, 12), 400) << "the dialog shows no error icon";

  x.press_keys(dialog->id, GetParam());
  auto status = launcher->wait_for_exit(30s);
  ASSERT_TRUE(status.has_value()) << inst.saw_instead(std::string("the launcher to exit once ") + GetParam() +
                                                      " closed the dialog");
  ASSERT_TRUE(WIFEXITED(*status));
  EXPECT_NE(WEXITSTATUS(*status), 0);
  EXPECT_EQ(inst.launcher_stderr().rfind("Failed to setup app: the WebKitGTK runtime was not found in ", 0), 0u)
      << inst.launcher_stderr();
  EXPECT_FALSE(inst.record().has_value()) << "the server must never start";
  EXPECT_FALSE(x.wait_for_window("Quillmar", 1s).has_value());
}

INSTANTIATE_TEST_SUITE_P(Keys, MissingRuntime, ::testing::Values("Escape", "Return"),
                         [](const auto& info) { return std::string(info.param); });


TEST_F(WebViewEnvironment, ADroppedFileReachesThePageAsEventsAndIsNeverOpened) {
  LauncherOnPage run("env.html");
  auto& [xvfb, inst, launcher, x] = run;
  auto env = env_report(inst);
  ASSERT_TRUE(env.has_value());
  auto window = main_window(x, inst);
  ASSERT_TRUE(window.has_value());
  const std::string href = (*env)["href"];

  fs::path dropped = inst.root() / "dropped file.txt";
  { std::ofstream(dropped) << "a file from the desktop\n"; }
  auto session = inst.environment(xvfb);
  Process source(QUILLMAR_DRAG_SOURCE, {dropped.string(), "900", "100"}, session, inst.root(), inst.root() / "drag.out",
                 inst.root() / "drag.err");
  auto source_window = x.wait_for_window("DragSource", 30s);
  ASSERT_TRUE(source_window.has_value()) << "drag source stderr: " << read_file(inst.root() / "drag.err") << "\n"
                                         << inst.saw_instead("the drag source's window");

  // Press on the source, move across to the middle of the web view in small steps, release: each
  // step once the one before has reached the drag source, the release once the source has heard
  // that the launcher's window takes the drag (a release before that would cancel it).
  SourceReports reports(inst.root() / "drag.out");
  x.move_pointer(1000, 200);
  x.button(1, true);
  ASSERT_TRUE(reports.wait_for_next("press 1000 200"))
      << reports.all() << inst.saw_instead("the press on the drag source");
  for (int step = 1; step <= 30; ++step) {
    const int pointer_x = 1000 - step * 20, pointer_y = 200 + step * 5;
    x.move_pointer(pointer_x, pointer_y);
    const std::string motion = "motion " + std::to_string(pointer_x) + " " + std::to_string(pointer_y);
    ASSERT_TRUE(reports.wait_for_next(motion)) << reports.all() << inst.saw_instead("the drag source to get " + motion);
  }
  ASSERT_TRUE(reports.wait_for_any("accepted")) << reports.all() << inst.saw_instead("the window to take the drag");
  x.button(1, false);

  auto drop = inst.wait_for_event(
      [](const json& e) { return page_event("window-event")(e) && e["payload"].value("phase", "") == "drop"; }, 30s);
  ASSERT_TRUE(drop.has_value()) << inst.saw_instead("the drop to reach the page as a window event");
  EXPECT_EQ((*drop)["name"], "window:drag-drop");
  EXPECT_EQ((*drop)["payload"]["paths"], json::array({dropped.string()}));
  bool entered = false;
  for (const auto& e : inst.events()) {
    if (page_event("window-event")(e) && e["payload"].value("phase", "") == "enter") entered = true;
  }
  EXPECT_TRUE(entered) << "no enter event before the drop";

  // The page stays where it was: later reports still come from the same address.
  const auto count_views = [&] {
    int n = 0;
    for (const auto& e : inst.events()) n += page_event("view")(e) ? 1 : 0;
    return n;
  };
  const int seen = count_views();
  ASSERT_TRUE(inst.wait_for_event([&](const json&) { return count_views() >= seen + 3; }, 30s).has_value())
      << inst.saw_instead("three more \"view\" reports after the drop (the page was replaced?)");
  json last;
  for (const auto& e : inst.events()) {
    if (page_event("view")(e)) last = e;
  }
  EXPECT_EQ(last["href"], href);
}

}  // namespace
}  // namespace quillmar::e2e
