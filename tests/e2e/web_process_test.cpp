// A window whose web process is killed under its page: the page comes back from the start
// address, the log says why, and past three times in a minute the window shows our notice.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <sstream>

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
  const std::size_t loads = page_loads(inst);
  for (pid_t page : web_processes_of(launcher->pid())) ASSERT_TRUE(kill_web_process(page, launcher->pid()));
  ASSERT_TRUE(poll_until(60s, [&] { return error_lines_with(inst, "so the window shows a notice instead") == 1; }))
      << inst.saw_instead("the log line of the notice");
  // The notice is a page of the launcher's own, without an address.
  ASSERT_TRUE(poll_until(60s, [&] {
    return inst.launcher_stdout().find("[quillmar::webview][DEBUG] load finished: about:blank") != std::string::npos;
  })) << inst.saw_instead("the notice to load");
  std::this_thread::sleep_for(2s);  // only for the screenshot: the notice has painted
  save_artifact(x, "web-process-notice");
  EXPECT_EQ(page_loads(inst), loads) << "the page was loaded again past the limit";

  EXPECT_TRUE(process_alive(server)) << "a lost page leaves the server alone";
  close_and_expect_clean_exit(x, window->id, *launcher, inst);
  EXPECT_FALSE(process_alive(server)) << "closing the window must stop the server";
}

// The start-up page's background (src/shell/startup_page.html) and its lit dot (one of its three is
// lit at any time once the page says that it waits).
constexpr std::uint32_t STARTUP_BACKGROUND = 0xeef1f5;
constexpr std::uint32_t STARTUP_DOT = 0x2f6fde;

// Pixels of the window in other colours than the start-up page's background; -1 when the
// background is not what most of the window shows.
int drawn_on_startup_background(const std::map<std::uint32_t, int>& colours) {
  int total = 0;
  for (const auto& [colour, count] : colours) total += count;
  const auto background = colours.find(STARTUP_BACKGROUND);
  if (background == colours.end() || background->second * 10 < total * 9) return -1;
  return total - background->second;
}

// A server that never listens: the probe gives up, and the failure notice takes the start-up
// page's body, dots and all. A web process killed after that brings the notice back, the
// same on the screen as before, and the log says so; never the web view's error page for the
// start address, which nothing answers, nor the start-up page waiting for good.
TEST_F(WebProcess, AfterTheServerWasGivenUpAKilledWebProcessBringsTheFailureNoticeBack) {
  Xvfb xvfb;
  Installation inst;
  auto launcher = inst.start(inst.environment(xvfb, {{"FIXTURE_LISTEN_HOST", "none"}}));
  XClient x(xvfb.display());
  auto window = main_window(x, inst);
  ASSERT_TRUE(window.has_value());

  std::map<std::uint32_t, int> colours;
  ASSERT_TRUE(poll_until(60s, [&] {
    colours = x.window_colours(window->id);
    return colours.count(STARTUP_DOT) > 0;
  })) << inst.saw_instead("the start-up page waiting, with its dots");
  ASSERT_TRUE(poll_until(120s, [&] {
    return error_lines_with(inst, "lan-server did not accept connections on 127.0.0.1:8787 within 30 seconds") == 1;
  })) << inst.saw_instead("the log line of the probe giving up");
  ASSERT_TRUE(poll_until(60s, [&] {
    colours = x.window_colours(window->id);
    return colours.count(STARTUP_DOT) == 0 && drawn_on_startup_background(colours) > 0;
  })) << inst.saw_instead("the failure notice in place of the start-up page");
  save_artifact(x, "failure-notice");
  const int notice = drawn_on_startup_background(colours);

  const std::size_t before_kill = inst.launcher_stdout().size();
  auto pages = web_processes_of(launcher->pid());
  ASSERT_FALSE(pages.empty()) << inst.saw_instead("a web process below the launcher");
  for (pid_t page : pages) ASSERT_TRUE(kill_web_process(page, launcher->pid())) << "web process " << page;
  ASSERT_TRUE(poll_until(60s, [&] { return error_lines_with(inst, "the page of window \"main\" is gone") == 1; }))
      << inst.saw_instead("the log line of the ended web process");
  EXPECT_EQ(error_lines_with(inst, "its server was given up, so the window shows the failure notice again"), 1u)
      << read_file(inst.log_file());
  // The page that came back is one of the launcher's own, without an address, and nothing failed
  // to load: the start address was not asked for again.
  const std::string finished = "[quillmar::webview][DEBUG] load finished: ";
  std::string since;
  ASSERT_TRUE(poll_until(60s, [&] {
    since = inst.launcher_stdout().substr(before_kill);
    return since.find(finished) != std::string::npos;
  })) << inst.saw_instead("a page to load after the web process was killed");
  EXPECT_EQ(since.substr(since.find(finished) + finished.size(), 12), "about:blank\n") << since;
  EXPECT_EQ(since.find("load failed"), std::string::npos) << since;
  // The same notice as before, drawn the same way; not the start-up page, which shows its dots.
  const bool again = poll_until(60s, [&] {
    colours = x.window_colours(window->id);
    const int drawn = drawn_on_startup_background(colours);
    return colours.count(STARTUP_DOT) == 0 && drawn > notice * 97 / 100 && drawn < notice * 103 / 100;
  });
  save_artifact(x, "failure-notice-again");
  EXPECT_TRUE(again) << "the window shows " << drawn_on_startup_background(colours) << " pixels off the start-up "
                     << "background (the notice: " << notice << "); " << inst.saw_instead("the failure notice again");
  close_and_expect_clean_exit(x, window->id, *launcher, inst);
}

}  // namespace
}  // namespace quillmar::e2e
