// The dialogs a page opens and waits for: printing and the page's own alert. A remote document
// cannot print at all; the local page's print dialog and its alert give way to a close request
// or an end signal, and the window closes; an alert nobody answers is not a page that hangs.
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

class PageDialogs : public LauncherTest {};

// The launcher's log lines that contain `text`.
std::size_t lines_with(const Installation& inst, const std::string& text) {
  std::istringstream in(inst.launcher_stdout());
  std::size_t count = 0;
  for (std::string line; std::getline(in, line);) count += line.find(text) != std::string::npos ? 1 : 0;
  return count;
}

// The mapped windows that say they belong to the window `main`: its dialogs.
std::vector<XWindowInfo> dialogs_on(XClient& x, unsigned long main) {
  std::vector<XWindowInfo> found;
  for (const auto& w : x.top_level_windows()) {
    if (w.mapped && x.transient_for(w.id) == main) found.push_back(w);
  }
  return found;
}

std::optional<XWindowInfo> wait_for_dialog(XClient& x, unsigned long main, std::chrono::milliseconds limit) {
  std::optional<XWindowInfo> found;
  poll_until(limit, [&] {
    auto dialogs = dialogs_on(x, main);
    if (!dialogs.empty()) found = dialogs.front();
    return found.has_value();
  });
  return found;
}

std::string titles(const std::vector<XWindowInfo>& windows) {
  std::string text;
  for (const auto& w : windows) text += "\"" + w.title + "\" ";
  return text;
}

const std::string NOT_RESPONDING = "[quillmar::webview][WARN] the page of window \"main\" is not responding";
const std::string REFUSED_PRINT = "[quillmar::webview][INFO] refused the print request of window \"main\"";
const std::string PRINT_CANCELLED = "[quillmar::webview][INFO] the print dialog of window \"main\" was cancelled";

TEST_F(PageDialogs, ARemoteDocumentCannotPrint) {
  LauncherOnPage run("print.html");
  auto& [xvfb, inst, launcher, x] = run;
  auto window = main_window(x, inst);
  ASSERT_TRUE(window.has_value());
  ASSERT_TRUE(inst.release_pages_after_hand_over(60s, "remote")) << inst.saw_instead("the hand-over");
  auto remote = [](const json& e) { return e.value("href", "").starts_with("http://127.0.0.1:8787/"); };
  ASSERT_TRUE(inst.wait_for_event(report_matching("printing", remote), 60s).has_value())
      << inst.saw_instead("the remote document to ask to print");
  // print() gives the page its thread back at once: nothing was shown to wait for.
  ASSERT_TRUE(inst.wait_for_event(report_matching("print_returned", remote), 30s).has_value())
      << inst.saw_instead("print() to return in the remote document")
      << "\ndialogs: " << titles(dialogs_on(x, window->id));
  EXPECT_EQ(dialogs_on(x, window->id).size(), 0u) << titles(dialogs_on(x, window->id));
  EXPECT_TRUE(poll_until(10s, [&] { return lines_with(inst, REFUSED_PRINT) == 1; })) << inst.launcher_stdout();
  close_and_expect_clean_exit(x, window->id, *launcher, inst);
}

// The local page prints: GTK's print dialog opens on the window. A close request from the window
// manager or an end signal cancels it, and the window closes.
TEST_F(PageDialogs, TheLocalPagesPrintDialogGivesWayToACloseRequest) {
  for (const char* how : {"window manager", "SIGTERM"}) {
    SCOPED_TRACE(how);
    LauncherOnPage run("print.html");
    auto& [xvfb, inst, launcher, x] = run;
    auto window = main_window(x, inst);
    ASSERT_TRUE(window.has_value());
    ASSERT_TRUE(inst.release_pages_after_hand_over(60s, "local")) << inst.saw_instead("the hand-over");
    ASSERT_TRUE(inst.wait_for_event(report_matching("printing"), 60s).has_value())
        << inst.saw_instead("the local page to ask to print");
    auto dialog = wait_for_dialog(x, window->id, 60s);
    ASSERT_TRUE(dialog.has_value()) << inst.saw_instead("the print dialog on the window");
    std::this_thread::sleep_for(1s);  // only for the screenshot: the dialog has painted
    save_artifact(x, std::string("print-dialog-") + (how[0] == 'S' ? "sigterm" : "close"));

    if (how[0] == 'S') {
      ASSERT_EQ(::kill(launcher->pid(), SIGTERM), 0);
    } else {
      x.request_close(window->id);
    }
    auto status = launcher->wait_for_exit(30s);
    ASSERT_TRUE(status.has_value()) << inst.saw_instead("the launcher to end after the close request");
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
    EXPECT_EQ(lines_with(inst, PRINT_CANCELLED), 1u) << inst.launcher_stdout();
    EXPECT_EQ(toolkit_complaints(inst), std::vector<std::string>{});
  }
}

// The page's thread waits inside alert() for 15 s, longer than the page watch's patience: no
// warning and no not-responding dialog; the alert is all the window shows. Then a close request
// closes the window, the alert first.
TEST_F(PageDialogs, AnAlertNobodyAnswersIsNoHangAndGivesWayToACloseRequest) {
  LauncherOnPage run("alert.html");
  auto& [xvfb, inst, launcher, x] = run;
  auto window = main_window(x, inst);
  ASSERT_TRUE(window.has_value());
  ASSERT_TRUE(inst.release_pages_after_hand_over(60s)) << inst.saw_instead("the hand-over");
  ASSERT_TRUE(inst.wait_for_event(report_matching("alerting"), 60s).has_value())
      << inst.saw_instead("the page to call alert()");
  // Past the watch's patience (10 s) and its next question (2 s): a warning would have come.
  std::this_thread::sleep_for(15s);
  save_artifact(x, "alert-after-15s");
  EXPECT_EQ(lines_with(inst, NOT_RESPONDING), 0u) << inst.launcher_stdout();
  const auto dialogs = dialogs_on(x, window->id);
  ASSERT_EQ(dialogs.size(), 1u) << "only the page's alert: " << titles(dialogs);
  EXPECT_EQ(dialogs.front().title, "Quillmar");
  EXPECT_FALSE(inst.wait_for_event(report_matching("alert_returned"), 0ms).has_value()) << "nobody answered it";

  x.request_close(window->id);
  auto status = launcher->wait_for_exit(30s);
  ASSERT_TRUE(status.has_value()) << inst.saw_instead("the launcher to end after the close request");
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
  EXPECT_EQ(lines_with(inst, NOT_RESPONDING), 0u) << inst.launcher_stdout();
  EXPECT_EQ(toolkit_complaints(inst), std::vector<std::string>{});
}

// The page's confirm() and prompt() get what the user answered in our dialogs: OK (Return) is
// true and the prompt's text, Cancel (Escape) is false and null.
TEST_F(PageDialogs, ConfirmAndPromptGetTheUsersAnswers) {
  LauncherOnPage run("questions.html");
  auto& [xvfb, inst, launcher, x] = run;
  auto window = main_window(x, inst);
  ASSERT_TRUE(window.has_value());
  ASSERT_TRUE(inst.release_pages_after_hand_over(60s)) << inst.saw_instead("the hand-over");
  for (const auto& [name, key] : std::vector<std::pair<std::string, std::string>>{{"confirm ok", "Return"},
                                                                                  {"confirm cancel", "Escape"},
                                                                                  {"prompt ok", "Return"},
                                                                                  {"prompt cancel", "Escape"}}) {
    SCOPED_TRACE(name);
    auto asked = [name = name](const json& e) { return e.value("name", "") == name; };
    ASSERT_TRUE(inst.wait_for_event(report_matching("asking", asked), 60s).has_value())
        << inst.saw_instead("the page to ask");
    auto dialog = wait_for_dialog(x, window->id, 60s);
    ASSERT_TRUE(dialog.has_value()) << inst.saw_instead("the page's question on the window");
    EXPECT_EQ(dialog->title, "Quillmar");
    std::this_thread::sleep_for(500ms);  // the dialog has painted and takes keys
    x.press_keys(dialog->id, key);
    // Gone: the page's next question is a dialog of its own.
    ASSERT_TRUE(poll_until(30s, [&] {
      for (const auto& w : dialogs_on(x, window->id)) {
        if (w.id == dialog->id) return false;
      }
      return true;
    })) << inst.saw_instead("the question to go after " + key);
  }
  auto answers = inst.wait_for_event(report_matching("answers"), 60s);
  ASSERT_TRUE(answers.has_value()) << inst.saw_instead("the page's answers");
  EXPECT_EQ((*answers)["answers"],
            json::parse(R"([["confirm ok", true], ["confirm cancel", false], ["prompt ok", "Quill"],
                            ["prompt cancel", null]])"));
  close_and_expect_clean_exit(x, window->id, *launcher, inst);
  EXPECT_EQ(toolkit_complaints(inst), std::vector<std::string>{});
}

}  // namespace
}  // namespace quillmar::e2e
