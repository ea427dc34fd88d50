#include "backend/win32/win32_page_watch.h"

#include <commctrl.h>

#include <chrono>
#include <string>
#include <utility>

#include "backend/win32/win32_dialogs.h"
#include "backend/win32/win32_handles.h"
#include "logging/log.h"
#include "platform/win32/utf16.h"
#include "webview/webview_setup.h"

namespace quillmar::backend::win32 {
namespace {

using TaskDialogIndirectFunction = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);

constexpr int WAIT_BUTTON = 100;
constexpr int RELOAD_BUTTON = 101;

shell::PageResponsiveness::TimePoint now() { return std::chrono::steady_clock::now(); }

void note(std::string message) { logging::log(logging::Level::Info, webview::LOG_TARGET, std::move(message)); }

std::wstring window_title(HWND window) {
  const int length = GetWindowTextLengthW(window);
  std::wstring title(static_cast<std::size_t>(length) + 1, L'\0');
  title.resize(static_cast<std::size_t>(GetWindowTextW(window, title.data(), length + 1)));
  return title;
}

// What the dialog's notifications reach: the watch, while it lives.
struct DialogCall {
  std::weak_ptr<PageWatch*> watch;
  std::function<void(PageWatch&, HWND)> made;
  std::function<void(PageWatch&)> gone;
};

HRESULT CALLBACK on_dialog_notification(HWND dialog, UINT notification, WPARAM, LPARAM, LONG_PTR data) {
  const auto* call = reinterpret_cast<const DialogCall*>(data);
  auto watch = call->watch.lock();
  if (!watch) return S_OK;
  if (notification == TDN_CREATED) call->made(**watch, dialog);
  if (notification == TDN_DESTROYED) call->gone(**watch);
  return S_OK;
}

}  // namespace

// One question on its way: whose, and which.
struct PageWatch::Reply {
  std::weak_ptr<PageWatch*> watch;
  std::uint64_t number;
};

PageWatch::PageWatch(HWND window, WebView& view, std::function<void(const shell::WindowEvent&)> emit)
    : window_(window), view_(view), emit_(std::move(emit)) {}

PageWatch::~PageWatch() {
  self_.reset();
  close_dialog();
  if (timer_on_) KillTimer(window_, TIMER_ID);
}

void PageWatch::set_shown(bool shown) {
  if (shown && !timer_on_) {
    const auto interval = std::chrono::duration_cast<std::chrono::milliseconds>(
        shell::PageResponsiveness::QUESTION_INTERVAL);
    timer_on_ = SetTimer(window_, TIMER_ID, static_cast<UINT>(interval.count()), nullptr) != 0;
  } else if (!shown && timer_on_) {
    KillTimer(window_, TIMER_ID);
    timer_on_ = false;
  }
}

void PageWatch::on_timer() {
  apply(page_.check(now()));
  if (unanswered_ == 0) ask_page();
}

void PageWatch::ask_page() {
  const std::uint64_t number = asked_ + 1;
  auto reply = std::make_shared<Reply>(Reply{self_, number});
  const bool asked = view_.ask_page([reply](bool answered) {
    auto watch = reply->watch.lock();
    if (!watch) return;
    PageWatch* self = *watch;
    if (reply->number != self->unanswered_) return;  // asked of a page that has gone since
    self->unanswered_ = 0;
    if (answered) {
      self->apply(self->page_.answered());
    } else {
      self->page_.question_lost();
    }
  });
  if (!asked) return;
  asked_ = number;
  unanswered_ = number;
  page_.asked(now());
}

void PageWatch::engine_reported_unresponsive() {
  logging::log(logging::Level::Debug, webview::LOG_TARGET, "the web view reports its page's renderer unresponsive");
  apply(page_.engine_reported(false, now()));
}

void PageWatch::page_dialog_opened() { apply(page_.page_dialog_opened()); }

void PageWatch::page_dialog_closed() { page_.page_dialog_closed(now()); }

void PageWatch::page_gone() {
  close_dialog();
  page_.page_gone();
  unanswered_ = 0;
}

void PageWatch::apply(shell::ResponsivenessStep step) {
  const shell::ResponsivenessActions actions = shell::actions_of(step);
  if (actions.close_dialog) close_dialog();
  if (actions.event) emit_(shell::WindowEvent(*actions.event));
  if (actions.show_dialog) show_dialog();
}

// Runs the dialog's own loop: the timer, the page's answers and a close request of the window
// all reach this watch meanwhile, and the window may even have gone when the call returns.
void PageWatch::show_dialog() {
  if (dialog_open_) return;
  // Looked up rather than linked, as for the missing-runtime dialog: Common Controls 6 only.
  UniqueLibrary common_controls(LoadLibraryW(L"comctl32.dll"));
  auto task_dialog = library_function<TaskDialogIndirectFunction>(common_controls.get(), "TaskDialogIndirect");
  if (task_dialog == nullptr) {
    logging::log(logging::Level::Warn, webview::LOG_TARGET,
                 "cannot ask the user about the page: Common Controls 6 is not available");
    page_.waited(now());
    return;
  }
  using Text = shell::UnresponsivePageDialog;
  const std::wstring title = window_title(window_) + platform::win32::utf16_or_empty(Text::TITLE_SUFFIX);
  const std::wstring question = platform::win32::utf16_or_empty(Text::QUESTION);
  const std::wstring detail = platform::win32::utf16_or_empty(Text::DETAIL);
  const std::wstring wait = platform::win32::utf16_or_empty(std::string("&") + Text::WAIT);
  const std::wstring reload = platform::win32::utf16_or_empty(std::string("&") + Text::RELOAD);
  const TASKDIALOG_BUTTON buttons[] = {{WAIT_BUTTON, wait.c_str()}, {RELOAD_BUTTON, reload.c_str()}};
  DialogCall call{self_,
                  [](PageWatch& watch, HWND dialog) {
                    watch.dialog_ = dialog;
                    // Told to go before it was made.
                    if (watch.closed_by_watch_) PostMessageW(dialog, TDM_CLICK_BUTTON, WAIT_BUTTON, 0);
                  },
                  [](PageWatch& watch) { watch.dialog_ = nullptr; }};
  TASKDIALOGCONFIG config{};
  config.cbSize = sizeof config;
  config.hwndParent = window_;
  config.hInstance = GetModuleHandleW(nullptr);
  config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_POSITION_RELATIVE_TO_WINDOW;
  config.pszWindowTitle = title.c_str();
  config.pszMainIcon = TD_WARNING_ICON;
  config.pszMainInstruction = question.c_str();
  config.pszContent = detail.c_str();
  config.cButtons = 2;
  config.pButtons = buttons;
  config.nDefaultButton = WAIT_BUTTON;
  config.pfCallback = &on_dialog_notification;
  config.lpCallbackData = reinterpret_cast<LONG_PTR>(&call);

  dialog_open_ = true;
  closed_by_watch_ = false;
  const std::weak_ptr<PageWatch*> alive = self_;
  int button = 0;
  bool dismissed = false;
  HRESULT shown = S_OK;
  {
    // Dismissed by a close request of the window as if closed without a choice.
    OpenDialog open(window_, [alive](HWND) {
      if (auto watch = alive.lock()) (*watch)->close_dialog();
    });
    shown = task_dialog(&config, &button, nullptr, nullptr);
    dismissed = open.dismissed();
  }
  auto watch = alive.lock();
  if (!watch) return;
  dialog_open_ = false;
  dialog_ = nullptr;
  if (FAILED(shown)) {
    logging::log(logging::Level::Warn, webview::LOG_TARGET,
                 platform::win32::windows_error("cannot ask the user about the page", static_cast<unsigned long>(shown))
                     .message);
    page_.waited(now());
    return;
  }
  if (dismissed) {
    page_.waited(now());
    return;
  }
  if (std::exchange(closed_by_watch_, false)) return;  // the page answered, or went, meanwhile
  if (button != RELOAD_BUTTON) {  // Wait, or the dialog closed without a choice
    note(shell::user_waits_message());
    page_.waited(now());
    return;
  }
  note(shell::user_reloads_message());
  page_gone();
  view_.end_page();
}

void PageWatch::close_dialog() {
  if (!dialog_open_) return;
  closed_by_watch_ = true;
  if (dialog_ != nullptr) PostMessageW(dialog_, TDM_CLICK_BUTTON, WAIT_BUTTON, 0);
}

}  // namespace quillmar::backend::win32
