#include <gtest/gtest.h>

#include <chrono>

#include "fake_backend.h"
#include "shell/app.h"
#include "shell/startup_page.h"
#include "shell/web_process_recovery.h"

namespace quillmar::shell {
namespace {

using namespace std::chrono_literals;
using testing::FakeBackend;
using testing::FakeLog;
using TimePoint = WebProcessRestarts::TimePoint;

constexpr auto RELOAD = WebProcessRecovery::ReloadStartAddress;
constexpr auto NOTICE = WebProcessRecovery::ShowNotice;

// Each row: when the web process ended (from the first end on) and what the window does then.
struct Ending {
  std::chrono::milliseconds at;
  WebProcessRecovery recovery;
};

TEST(WebProcessRestarts, ReloadsThreeTimesInAnyMinuteAndShowsTheNoticeInBetween) {
  const std::vector<Ending> endings = {
      {0ms, RELOAD},      {1'000ms, RELOAD},  {2'000ms, RELOAD},
      {3'000ms, NOTICE},  // the fourth within the minute
      {59'999ms, NOTICE}, // the first reload is still within the last minute
      {60'000ms, RELOAD}, // now it is not: one reload has room
      {60'500ms, NOTICE}, // reloads at 1 s, 2 s and 60 s
      {61'000ms, RELOAD}, // the one at 1 s has left the minute
      {62'000ms, RELOAD},
      {62'001ms, NOTICE},
      {200'000ms, RELOAD},
  };
  WebProcessRestarts restarts;
  const TimePoint start{10h};
  for (const auto& ending : endings) {
    EXPECT_EQ(restarts.on_web_process_gone(start + ending.at), ending.recovery) << "at " << ending.at.count() << " ms";
  }
}

TEST(WebProcessRestarts, TheLogLineNamesTheWindowTheReasonAndWhatFollowed) {
  struct Case {
    WebProcessEnd end;
    WebProcessRecovery recovery;
    const char* line;
  };
  const Case cases[] = {
      {WebProcessEnd::Crashed, RELOAD,
       "the page of window \"main\" is gone: the web process crashed; loading the start address again"},
      {WebProcessEnd::ExceededMemoryLimit, RELOAD,
       "the page of window \"main\" is gone: the web process exceeded its memory limit; loading the start address "
       "again"},
      {WebProcessEnd::TerminatedByApi, NOTICE,
       "the page of window \"main\" is gone: the web process was ended by the web view's owner; it was loaded again "
       "3 times within 60 seconds, so the window shows a notice instead"},
  };
  for (const auto& c : cases) {
    WindowEvent event(WindowEventKind::WebProcessGone);
    event.web_process_end = c.end;
    event.web_process_recovery = c.recovery;
    EXPECT_EQ(web_process_gone_message("main", event), c.line);
  }
}

TEST(WebProcessRestarts, TheNoticeIsAPlainPageOfOurOwn) {
  EXPECT_NE(NOTICE_PAGE.find("<h1>The page stopped working</h1>"), std::string_view::npos);
  // Nothing in it that could load, run or fail in its turn.
  for (const char* part : {"<script", "src=", "href=", "http"}) EXPECT_EQ(NOTICE_PAGE.find(part), std::string_view::npos) << part;
}

// Through the shell: the backend reports the end, the shell loads the window's own start address
// or shows the notice, and its listeners hear which, each window on its own budget.
TEST(App, AWindowWhoseWebProcessEndedGetsItsPageBackAndThenTheNotice) {
  auto log = std::make_shared<FakeLog>();
  TimePoint now{1h};
  std::vector<std::string> heard;
  Assembly assembly;
  assembly.clock([&] { return now; });
  assembly.on_window_event([&](const Window& window, const WindowEvent& event) {
    if (event.kind == WindowEventKind::WebProcessGone) heard.push_back(web_process_gone_message(window.label(), event));
  });
  auto backend = std::make_unique<FakeBackend>(log);
  FakeBackend* fake = backend.get();
  auto app = std::move(assembly).build(testing::two_window_settings(), std::move(backend));
  ASSERT_TRUE(app.ok());
  fake->loop_body = [&] {
    WindowEvent gone(WindowEventKind::WebProcessGone);
    gone.web_process_end = WebProcessEnd::ExceededMemoryLimit;
    for (int i = 0; i < 4; ++i) {
      fake->send_event("main", gone);
      now += 1s;
    }
    fake->send_event("other", gone);
    now += 60s;
    fake->send_event("main", gone);
  };
  app->run();

  const std::string reload_main = "load main http://localhost:8787/";
  const std::string notice_main = "html main " + std::string(NOTICE_PAGE);
  auto calls = log->snapshot();
  EXPECT_EQ(calls, (std::vector<std::string>{"create main http://localhost:8787/", "create other http://localhost:8787/",
                                             reload_main, reload_main, reload_main, notice_main,
                                             "load other http://localhost:8787/", reload_main}));
  ASSERT_EQ(heard.size(), 6u);
  EXPECT_NE(heard[0].find("; loading the start address again"), std::string::npos) << heard[0];
  EXPECT_NE(heard[3].find("so the window shows a notice instead"), std::string::npos) << heard[3];
  EXPECT_NE(heard[4].find("window \"other\""), std::string::npos) << heard[4];
  EXPECT_NE(heard[4].find("; loading the start address again"), std::string::npos) << heard[4];
}

// Once a window's server was given up, its page is the failure notice: a web process that ends
// under it brings the notice back, in the start-up page, and never the start address, where
// nothing answers. The reload budget is the same; a window that was not given up reloads as before.
TEST(App, AWindowWhoseServerWasGivenUpGetsTheFailureNoticeBack) {
  const std::string failure = "document.body.innerHTML = '<h1>the server failed</h1>';";
  auto log = std::make_shared<FakeLog>();
  TimePoint now{1h};
  std::vector<std::string> heard;
  Assembly assembly;
  assembly.clock([&] { return now; });
  assembly.on_window_event([&](const Window& window, const WindowEvent& event) {
    if (event.kind == WindowEventKind::WebProcessGone) heard.push_back(web_process_gone_message(window.label(), event));
  });
  auto backend = std::make_unique<FakeBackend>(log);
  FakeBackend* fake = backend.get();
  auto app = std::move(assembly).build(testing::two_window_settings(), std::move(backend));
  ASSERT_TRUE(app.ok());
  fake->loop_body = [&] {
    ASSERT_TRUE(app->handle().get_window("main")->show_failure_notice(failure).ok());
    fake->run_pending();
    WindowEvent gone(WindowEventKind::WebProcessGone);
    for (int i = 0; i < 4; ++i) {
      fake->send_event("main", gone);
      now += 1s;
    }
    fake->send_event("other", gone);
  };
  app->run();

  const std::string again = "html main " + startup_page_with_script(failure);
  EXPECT_EQ(log->snapshot(), (std::vector<std::string>{"create main http://localhost:8787/",
                                                       "create other http://localhost:8787/", "eval main " + failure,
                                                       again, again, again, "html main " + std::string(NOTICE_PAGE),
                                                       "load other http://localhost:8787/"}));
  ASSERT_EQ(heard.size(), 5u);
  EXPECT_EQ(heard[0], "the page of window \"main\" is gone: the web process crashed; its server was given up, so the "
                      "window shows the failure notice again");
  EXPECT_NE(heard[3].find("so the window shows a notice instead"), std::string::npos) << heard[3];
  EXPECT_NE(heard[4].find("; loading the start address again"), std::string::npos) << heard[4];
}

// The start-up page with a script in it: the page as it is, the script at the end of its body
// where it runs once the body is read, and never a text that would end the script element early.
TEST(StartupPage, AScriptRunsAtTheEndOfItsBody) {
  const std::string_view body_end = "</body>";
  const std::string page = startup_page_with_script("var a = '</p>'; var b = '</script>';");
  const std::size_t end = STARTUP_PAGE.rfind(body_end);
  EXPECT_EQ(page.substr(0, end), STARTUP_PAGE.substr(0, end));
  EXPECT_EQ(page.substr(end), "<script>var a = '</p>'; var b = '<\\/script>';</script>" + std::string(STARTUP_PAGE.substr(end)));
}

// The colours a backend gives the web view are the page's own --bg, light first, then dark; a
// page without them, or with a broken one, is caught at compile time by startup_page.h.
TEST(StartupPage, TheBackgroundIsReadFromThePage) {
  struct Case {
    const char* page;
    int index;
    bool found;
    PageColour colour;
  };
  const Case cases[] = {
      {":root { --bg: #eef1f5; } @media (prefers-color-scheme: dark) { :root { --bg: #15181D; } }", 0, true, {0xee, 0xf1, 0xf5}},
      {":root { --bg: #eef1f5; } @media (prefers-color-scheme: dark) { :root { --bg: #15181D; } }", 1, true, {0x15, 0x18, 0x1d}},
      {":root { --bg: #eef1f5; }", 1, false, {}},
      {":root { --bg: #eef1g5; }", 0, false, {}},
      {":root { --bg: #eef", 0, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.page) + " #" + std::to_string(c.index));
    const auto read = detail::background_declaration(c.page, c.index);
    EXPECT_EQ(read.found, c.found);
    if (c.found) {
      EXPECT_EQ(read.colour, c.colour);
    }
  }
  EXPECT_EQ(STARTUP_BACKGROUND.shown(false), STARTUP_BACKGROUND.light);
  EXPECT_EQ(STARTUP_BACKGROUND.shown(true), STARTUP_BACKGROUND.dark);
  EXPECT_NE(STARTUP_BACKGROUND.light, STARTUP_BACKGROUND.dark);
}

}  // namespace
}  // namespace quillmar::shell
