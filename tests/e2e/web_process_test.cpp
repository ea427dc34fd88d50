// A window whose web process is killed under its page: the page comes back from the start
// address, the log says why, and past three times in a minute the window shows our notice.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "harness.h"
#include "launcher_test.h"

namespace quillmar::e2e {
namespace {

class WebProcess : public LauncherTest {};

// SIGKILLs through a pidfd, checked once it is held, so a PID that ended and was reused is never hit.
bool kill_web_process(pid_t pid, pid_t launcher) {
  const harness::Pidfd process(pid);
  if (!process.valid() || parent_of(pid) != launcher || !runs_web_process(pid)) return false;
  process.signal(SIGKILL);
  return true;
}

// ready.html reports once per document it is loaded in after the hand-over.
bool is_page_load(const nlohmann::json& e) {
  return report_matching("ready", [](const nlohmann::json& r) { return r.value("href", "") == START_ADDRESS; })(e);
}

std::size_t page_loads(const Installation& inst) {
  std::size_t count = 0;
  for (const auto& e : inst.events()) count += is_page_load(e) ? 1 : 0;
  return count;
}

// The log file's ERROR lines that contain `text`.
std::size_t error_lines_with(const Installation& inst, const std::string& text) {
  std::istringstream in(read_file(inst.log_file()));
  std::size_t count = 0;
  for (std::string line; std::getline(in, line);) {
    count += line.find("[ERROR] ") != std::string::npos && line.find(text) != std::string::npos ? 1 : 0;
  }
  return count;
}

// The launcher's log lines of its web view's loads ("load finished: about:blank", ...) after it
// decided on the notice, in order.
std::vector<std::string> loads_after_the_notice(const std::string& log) {
  std::istringstream in(log);
  std::vector<std::string> loads;
  constexpr std::string_view PREFIX = "[quillmar::webview][DEBUG] ";
  bool decided = false;
  for (std::string line; std::getline(in, line);) {
    if (line.find("so the window shows a notice instead") != std::string::npos) decided = true;
    const std::size_t at = line.find(std::string(PREFIX) + "load ");
    if (decided && at != std::string::npos) loads.push_back(line.substr(at + PREFIX.size()));
  }
  return loads;
}

// Whether one of `loads` is a load of the page, finished or not: it names the start address.
bool loads_the_page(const std::vector<std::string>& loads) {
  for (const std::string& load : loads) {
    if (load.find(START_ADDRESS) != std::string::npos) return true;
  }
  return false;
}

bool notice_finished(const std::vector<std::string>& loads) {
  return std::find(loads.begin(), loads.end(), "load finished: about:blank") != loads.end();
}

std::string lines(const std::vector<std::string>& texts) {
  std::string joined;
  for (const std::string& text : texts) joined += text + "\n";
  return joined;
}

// How many of the window's pixels are dark: its text.
int ink(const std::map<std::uint32_t, int>& colours) {
  int dark = 0;
  for (const auto& [rgb, count] : colours) {
    if (((rgb >> 16) & 0xff) + ((rgb >> 8) & 0xff) + (rgb & 0xff) < 3 * 0x80) dark += count;
  }
  return dark;
}

TEST_F(WebProcess, AKilledWebProcessBringsThePageBackThreeTimesAMinuteThenTheNotice) {
  LauncherOnPage run("ready.html");
  auto& [xvfb, inst, launcher, x] = run;
  auto window = main_window(x, inst);
  ASSERT_TRUE(window.has_value());
  ASSERT_TRUE(inst.release_pages_after_hand_over(60s)) << inst.saw_instead("the hand-over in the launcher's log");
  ASSERT_TRUE(inst.wait_for_event(is_page_load, 60s).has_value()) << inst.saw_instead("the server's page to load");
  auto record = inst.wait_for_record(10s);
  ASSERT_TRUE(record.has_value()) << inst.saw_instead("the fixture server's start-up record");
  const pid_t server = (*record)["pid"].get<pid_t>();

  const std::string reloaded =
      "the page of window \"main\" is gone: the web process crashed; loading the start address again";
  for (std::size_t kill = 1; kill <= 3; ++kill) {
    SCOPED_TRACE("kill " + std::to_string(kill));
    const std::size_t loads = page_loads(inst);
    auto pages = web_processes_of(launcher->pid());
    ASSERT_FALSE(pages.empty()) << inst.saw_instead("a web process below the launcher");
    for (pid_t page : pages) ASSERT_TRUE(kill_web_process(page, launcher->pid())) << "web process " << page;
    ASSERT_TRUE(poll_until(60s, [&] { return page_loads(inst) > loads; }))
        << inst.saw_instead("the page to load again after its web process was killed");
    EXPECT_EQ(error_lines_with(inst, reloaded), kill) << read_file(inst.log_file());
  }

  // The fourth within the minute: the notice, and no further load of the page.
  const std::size_t loaded_before = page_loads(inst);
  const int page_ink = ink(x.window_colours(window->id));
  for (pid_t page : web_processes_of(launcher->pid())) ASSERT_TRUE(kill_web_process(page, launcher->pid()));
  ASSERT_TRUE(poll_until(60s, [&] { return error_lines_with(inst, "so the window shows a notice instead") == 1; }))
      << inst.saw_instead("the log line of the notice");
  // The notice is a page of the launcher's own, without an address. A load of the page set going
  // with the decision after the notice's would cancel it: the notice's would never finish.
  const auto loads = [&] { return loads_after_the_notice(inst.launcher_stdout()); };
  ASSERT_TRUE(poll_until(60s, [&] { return notice_finished(loads()) || loads_the_page(loads()); }))
      << inst.saw_instead("the notice to load");
  ASSERT_FALSE(loads_the_page(loads())) << "the page was loaded again past the limit:\n" << lines(loads());
  // Its heading and two paragraphs are far more text than the page's one line.
  poll_until(60s, [&] { return ink(x.window_colours(window->id)) > 2 * page_ink || loads_the_page(loads()); });
  save_artifact(x, "web-process-notice");
  EXPECT_GT(ink(x.window_colours(window->id)), 2 * page_ink)
      << "the notice is not shown: the page's text took " << page_ink << " pixels";
  EXPECT_TRUE(process_alive(server)) << "a lost page leaves the server alone";

  // No load of the page for the rest of the launcher's run either, up to its end after the close
  // request.
  close_and_expect_clean_exit(x, window->id, *launcher, inst);
  EXPECT_FALSE(loads_the_page(loads())) << "the page was loaded again past the limit:\n" << lines(loads());
  EXPECT_EQ(loads().back(), "load finished: about:blank") << lines(loads());
  EXPECT_EQ(page_loads(inst), loaded_before) << "the page was loaded again past the limit";
  EXPECT_FALSE(process_alive(server)) << "closing the window must stop the server";
}

// The web process's own GLib messages (GLib's, GTK's, WebKit's) are records of the launcher's log,
// in its line format, never raw lines of GLib's own writer: with every debug domain let through
// (G_MESSAGES_DEBUG, which the web process inherits), its debug messages show up there.
TEST_F(WebProcess, ItsGLibMessagesAreLinesOfTheLaunchersLog) {
  LauncherOnPage run("ready.html", {{"G_MESSAGES_DEBUG", "all"}});
  auto& [xvfb, inst, launcher, x] = run;
  auto window = main_window(x, inst);
  ASSERT_TRUE(window.has_value());
  ASSERT_TRUE(inst.release_pages_after_hand_over(60s)) << inst.saw_instead("the hand-over in the launcher's log");
  const auto pages = web_processes_of(launcher->pid());
  ASSERT_FALSE(pages.empty()) << inst.saw_instead("a web process below the launcher");
  auto from_a_page = [&] {
    std::istringstream in(read_file(inst.log_file()));
    for (std::string line; std::getline(in, line);) {
      for (pid_t page : pages) {
        if (line.find("][DEBUG] web process " + std::to_string(page) + ": ") != std::string::npos) return true;
      }
    }
    return false;
  };
  ASSERT_TRUE(poll_until(30s, from_a_page)) << inst.saw_instead("a web process's message in the launcher's log");
  // GLib's own writer names the process by its program name, or "process" when it has none.
  for (pid_t page : pages) {
    for (const std::string name : {"WebKitWebProcess", "process"}) {
      const std::string raw = "(" + name + ":" + std::to_string(page) + ")";
      EXPECT_EQ(inst.launcher_stderr().find(raw), std::string::npos) << inst.launcher_stderr();
      EXPECT_EQ(inst.launcher_stdout().find(raw), std::string::npos) << "a raw line of GLib's writer";
    }
  }
  close_and_expect_clean_exit(x, window->id, *launcher, inst);
}

}  // namespace
}  // namespace quillmar::e2e
