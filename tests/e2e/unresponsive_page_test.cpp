// A page that stops answering (spin.html: its script never gives the thread back): the launcher
// notices, without any input from the user, warns once in its log and asks on the window whether
// to wait or reload the page. Reload brings the page back from the start address; a page that
// answers again takes the dialog away by itself; a close request still closes the window.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <sstream>
#include <thread>

#include "harness.h"
#include "launcher_test.h"

namespace quillmar::e2e {
namespace {

using nlohmann::json;

class UnresponsivePage : public LauncherTest {};

const std::string NOT_RESPONDING = "[quillmar::webview][WARN] the page of window \"main\" is not responding";
const std::string RESPONDING_AGAIN = "[quillmar::webview][INFO] the page of window \"main\" is responding again";
const std::string RELOADED =
    "[quillmar::webview][ERROR] the page of window \"main\" is gone: the web process was ended by the web view's "
    "owner; loading the start address again";

// The launcher's log lines that contain `text`.
std::size_t lines_with(const Installation& inst, const std::string& text) {
  std::istringstream in(inst.launcher_stdout());
  std::size_t count = 0;
  for (std::string line; std::getline(in, line);) count += line.find(text) != std::string::npos ? 1 : 0;
  return count;
}

// spin.html's report of its order, once per document.
auto ready_with(const std::string& order) {
  return report_matching("ready", [order](const json& r) { return r.value("order", "") == order; });
}

// The not-responding dialog on the window `main`: a mapped window that says it belongs to it.
std::optional<XWindowInfo> dialog_on(XClient& x, unsigned long main) {
  for (const auto& w : x.top_level_windows()) {
    if (w.mapped && x.transient_for(w.id) == main) return w;
  }
  return std::nullopt;
}

std::optional<XWindowInfo> wait_for_dialog(XClient& x, unsigned long main, std::chrono::milliseconds limit) {
  std::optional<XWindowInfo> found;
  poll_until(limit, [&] { return (found = dialog_on(x, main)).has_value(); });
  return found;
}

// The launcher's server, from the fixture's start-up record.
std::optional<pid_t> server_of(const Installation& inst) {
  auto record = inst.wait_for_record(60s);
  if (!record) return std::nullopt;
  return (*record)["pid"].get<pid_t>();
}

TEST_F(UnresponsivePage, ASilentPageIsNoticedWithoutInputAndTheUserWaitsThenReloadsIt) {
  LauncherOnPage run("spin.html");
  auto& [xvfb, inst, launcher, x] = run;
  auto window = main_window(x, inst);
  ASSERT_TRUE(window.has_value());
  auto server = server_of(inst);
  ASSERT_TRUE(server.has_value()) << inst.saw_instead("the fixture server's start-up record");
  ASSERT_TRUE(inst.release_pages_after_hand_over(60s, "spin"))
      << inst.saw_instead("the hand-over in the launcher's log");
  ASSERT_TRUE(inst.wait_for_event(ready_with("spin"), 60s).has_value()) << inst.saw_instead("the page to load");

  // Nothing is sent to the window: the page's silence alone brings the dialog.
  auto dialog = wait_for_dialog(x, window->id, 60s);
  ASSERT_TRUE(dialog.has_value()) << inst.saw_instead("the not-responding dialog on the window");
  EXPECT_EQ(dialog->title, "Quillmar: not responding");
  EXPECT_TRUE(poll_until(10s, [&] { return lines_with(inst, NOT_RESPONDING) == 1; })) << inst.launcher_stdout();
  std::this_thread::sleep_for(1s);  // only for the screenshot: the dialog has painted
  save_artifact(x, "page-not-responding");

  // Wait: the dialog goes, and comes back while the page stays silent; the log warned once.
  x.press_keys(dialog->id, "alt+w");
  ASSERT_TRUE(poll_until(30s, [&] { return !dialog_on(x, window->id).has_value(); }))
      << inst.saw_instead("the dialog to go after Wait");
  auto again = wait_for_dialog(x, window->id, 60s);
  ASSERT_TRUE(again.has_value()) << inst.saw_instead("the dialog to come back after Wait");
  EXPECT_EQ(lines_with(inst, NOT_RESPONDING), 1u) << "one warning for one silence\n" << inst.launcher_stdout();

  // Reload: the page's process ends and the start address loads again; this time the page answers.
  inst.set_control("stay");
  x.press_keys(again->id, "alt+r");
  ASSERT_TRUE(inst.wait_for_event(ready_with("stay"), 60s).has_value())
      << inst.saw_instead("the page to load again after Reload");
  EXPECT_EQ(lines_with(inst, RELOADED), 1u) << inst.launcher_stdout();
  EXPECT_FALSE(dialog_on(x, window->id).has_value());
  EXPECT_EQ(lines_with(inst, RESPONDING_AGAIN), 0u) << "a page ended and loaded anew did not recover";

  EXPECT_TRUE(process_alive(*server)) << "a reloaded page leaves the server alone";
  close_and_expect_clean_exit(x, window->id, *launcher, inst);
  EXPECT_FALSE(process_alive(*server)) << "closing the window must stop the server";
  EXPECT_EQ(toolkit_complaints(inst), std::vector<std::string>{});
}

TEST_F(UnresponsivePage, APageThatAnswersAgainTakesTheDialogAwayByItself) {
  LauncherOnPage run("spin.html");
  auto& [xvfb, inst, launcher, x] = run;
  auto window = main_window(x, inst);
  ASSERT_TRUE(window.has_value());
  // Long enough for the dialog to come, short enough to end while it is up.
  ASSERT_TRUE(inst.release_pages_after_hand_over(60s, "spin 20000")) << inst.saw_instead("the hand-over");
  ASSERT_TRUE(inst.wait_for_event(ready_with("spin"), 60s).has_value()) << inst.saw_instead("the page to load");

  auto dialog = wait_for_dialog(x, window->id, 60s);
  ASSERT_TRUE(dialog.has_value()) << inst.saw_instead("the not-responding dialog on the window");
  ASSERT_TRUE(poll_until(60s, [&] { return !dialog_on(x, window->id).has_value(); }))
      << inst.saw_instead("the dialog to go once the page answers again");
  EXPECT_TRUE(inst.wait_for_event(report_matching("spun"), 10s).has_value()) << inst.saw_instead("the page's report");
  EXPECT_TRUE(poll_until(10s, [&] { return lines_with(inst, RESPONDING_AGAIN) == 1; })) << inst.launcher_stdout();
  EXPECT_EQ(lines_with(inst, NOT_RESPONDING), 1u) << inst.launcher_stdout();
  save_artifact(x, "page-responding-again");

  close_and_expect_clean_exit(x, window->id, *launcher, inst);
  EXPECT_EQ(toolkit_complaints(inst), std::vector<std::string>{});
}

// The dialog is modal: it holds GTK's grab of the window while it is up, and a close request
// still closes the window, the dialog first. From the window manager and from an end signal.
TEST_F(UnresponsivePage, ACloseRequestWhileTheDialogIsUpClosesTheWindow) {
  for (const char* how : {"window manager", "SIGTERM"}) {
    SCOPED_TRACE(how);
    LauncherOnPage run("spin.html");
    auto& [xvfb, inst, launcher, x] = run;
    auto window = main_window(x, inst);
    ASSERT_TRUE(window.has_value());
    auto server = server_of(inst);
    ASSERT_TRUE(server.has_value()) << inst.saw_instead("the fixture server's start-up record");
    ASSERT_TRUE(inst.release_pages_after_hand_over(60s, "spin")) << inst.saw_instead("the hand-over");
    auto dialog = wait_for_dialog(x, window->id, 60s);
    ASSERT_TRUE(dialog.has_value()) << inst.saw_instead("the not-responding dialog on the window");

    if (std::string(how) == "SIGTERM") {
      ASSERT_EQ(::kill(launcher->pid(), SIGTERM), 0);
    } else {
      x.request_close(window->id);
    }
    auto status = launcher->wait_for_exit(30s);
    ASSERT_TRUE(status.has_value()) << inst.saw_instead("the launcher to end after the close request");
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
    EXPECT_FALSE(process_alive(*server)) << "the server outlived the close request";
    EXPECT_EQ(toolkit_complaints(inst), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace quillmar::e2e
