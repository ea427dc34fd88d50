// Whether the page of a Win32 window still answers, and the user's question about one that does
// not (shell/page_responsiveness.h has the rules and the texts).
//
// The runtime reports a renderer that leaves its input unanswered (ProcessFailed, the render
// process unresponsive), again every few seconds while it stays so, and never that it answers
// again. The watch's own question, a script run in the page every QUESTION_INTERVAL while the
// window is shown, notices a page that spins while nobody touches it, and its answer is the sign
// that the page is back. The question to the user is a task dialog on the window, modal in a
// loop of its own inside the call that shows it; a close request of the window dismisses it
// (win32_dialogs.h). UI thread only.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>

#include "backend/win32/webview2_binding.h"
#include "shell/page_responsiveness.h"
#include "shell/window_event.h"

namespace quillmar::backend::win32 {

class PageWatch {
 public:
  // The id of the timer the watch sets on `window`: its WM_TIMER goes to on_timer().
  static constexpr UINT_PTR TIMER_ID = 0x5157;

  PageWatch(HWND window, WebView& view, std::function<void(const shell::WindowEvent&)> emit);
  ~PageWatch();
  PageWatch(const PageWatch&) = delete;
  PageWatch& operator=(const PageWatch&) = delete;

  void on_timer();
  // Whether anybody can see the window: questions cost the page's process and ours a wake-up.
  void set_shown(bool shown);
  // The runtime found the page's renderer unresponsive.
  void engine_reported_unresponsive();
  // A dialog the page waits for (script_dialogs.h) opened, or closed: while it is open, the page's
  // thread waits for its user, which is no silence.
  void page_dialog_opened();
  void page_dialog_closed();
  // The page's process ended: nothing is asked of it or about it any more.
  void page_gone();

 private:
  struct Reply;

  void ask_page();
  void apply(shell::ResponsivenessStep step);
  void show_dialog();
  void close_dialog();

  HWND window_;
  WebView& view_;
  std::function<void(const shell::WindowEvent&)> emit_;
  shell::PageResponsiveness page_;
  bool timer_on_ = false;
  std::uint64_t asked_ = 0;       // questions asked so far
  std::uint64_t unanswered_ = 0;  // the one on its way, or 0
  bool dialog_open_ = false;      // inside the call that shows the dialog
  HWND dialog_ = nullptr;         // its window, once made
  bool closed_by_watch_ = false;  // the page answered (or went) while it was up
  // Replies and the dialog's call find the watch through this, and nothing once it has gone.
  std::shared_ptr<PageWatch*> self_ = std::make_shared<PageWatch*>(this);
};

}  // namespace quillmar::backend::win32
