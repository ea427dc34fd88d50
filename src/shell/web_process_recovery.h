// What becomes of a window whose web process ended under its page (WindowEventKind::WebProcessGone).
//
// The page comes back: the window loads its start address again, at most RELOADS times in any
// RELOAD_PERIOD. A page that keeps taking its process down with it would otherwise be reloaded
// for ever, so past that the window shows NOTICE_PAGE, a page of our own with nothing in it that
// can fail, until the period has room again. The clock is the caller's.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

#include "shell/pages_html.h"
#include "shell/startup_page.h"
#include "shell/window_event.h"

namespace quillmar::shell {

class WebProcessRestarts {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  static constexpr std::size_t RELOADS = 3;
  static constexpr std::chrono::seconds RELOAD_PERIOD{60};

  // The web process ended at `now`: what the window does about it.
  WebProcessRecovery on_web_process_gone(TimePoint now);

 private:
  std::deque<TimePoint> reloads_;  // when the window reloaded, within the last period
};

// The log line for `event`, a WebProcessGone event the shell has decided on.
std::string web_process_gone_message(const std::string& window_label, const WindowEvent& event);

// The window's page once the reloads are used up (shell/notice_page.html): plain HTML, no script,
// nothing loaded.
// In the start-up page's look (startup_page_with_body).
inline const std::string NOTICE_PAGE = startup_page_with_body(NOTICE_PAGE_HTML);

}  // namespace quillmar::shell
