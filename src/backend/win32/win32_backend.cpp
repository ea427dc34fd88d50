// The Win32 backend: a plain GetMessageW loop on the main thread, and one top-level window with
// a web view per shell window (native_window.h).
//
// Requests from other threads are posted to a message-only window of our own rather than to the
// thread: a posted thread message has no window to be dispatched to and is lost whenever a modal
// loop (a dialog, a window being dragged) runs instead of ours, while window messages are
// dispatched by every loop on the thread. Messages to one window arrive in posting order.
#include "backend/win32/win32_backend.h"

#include <windows.h>
#include <objbase.h>
#include <ole2.h>
#include <shellapi.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "backend/win32/dpi.h"
#include "backend/win32/error_dialog.h"
#include "backend/win32/missing_runtime_dialog.h"
#include "backend/win32/monitors.h"
#include "backend/win32/native_window.h"
#include "backend/win32/webview2_runtime.h"
#include "backend/win32/win32_menus.h"
#include "platform/win32/utf16.h"
#include "shell/backend.h"

namespace quillmar::backend::win32 {
namespace {

constexpr wchar_t MESSAGE_WINDOW_CLASS[] = L"QuillmarMessages";

// Private messages of the message-only window.
constexpr UINT WM_QUILLMAR_READY = WM_APP + 1;
constexpr UINT WM_QUILLMAR_WAKE = WM_APP + 2;  // wParam: the callback, lParam: its data

HINSTANCE this_module() { return GetModuleHandleW(nullptr); }

class Win32Backend final : public shell::Backend {
 public:
  explicit Win32Backend(Win32BackendEnv env) : env_(noting_the_missing_runtime_dialog(std::move(env), told_)) {}

  ~Win32Backend() override {
    // Windows and the apartment belong to the thread that made them; another thread can only
    // leave them to the system.
    if (ui_thread_ == GetCurrentThreadId()) release_ui_thread_resources();
  }

  Result<void> create_event_loop(std::string_view) override {
    ui_thread_ = GetCurrentThreadId();
    // The web view's COM objects live in a single-threaded apartment on the UI thread, and the
    // shell handlers ShellExecuteW may call on are COM objects too.
    // OLE on top of it: the window's drop target is registered through OLE.
    const HRESULT apartment = OleInitialize(nullptr);
    if (FAILED(apartment)) {
      return platform::win32::windows_error("cannot enter a COM apartment on the UI thread", static_cast<unsigned long>(apartment));
    }
    com_initialized_ = true;

    if (auto registered = register_window_class(); !registered) return registered.error();
    WNDCLASSEXW message_class{};
    message_class.cbSize = sizeof message_class;
    message_class.lpfnWndProc = &Win32Backend::message_window_proc;
    message_class.hInstance = this_module();
    message_class.lpszClassName = MESSAGE_WINDOW_CLASS;
    if (RegisterClassExW(&message_class) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
      return platform::win32::last_windows_error("cannot register the message window class");
    }
    message_window_ = CreateWindowExW(0, MESSAGE_WINDOW_CLASS, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                      this_module(), this);
    if (message_window_ == nullptr) return platform::win32::last_windows_error("cannot create the message window");

    // Asked once per process: the answer holds for every window created later.
    context_.runtime_found = env_.runtime_available();
    return ok();
  }

  Result<std::unique_ptr<shell::NativeWindow>> create_window(const shell::WindowCreateRequest& request,
                                                             shell::WindowEventSink& sink) override {
    return create_native_window(request, sink, context_);
  }

  void run(std::function<void()> on_ready) override {
    on_ready_ = std::move(on_ready);
    // Posted before the loop starts, so it is the loop's first turn (after requests that other
    // threads may already have posted).
    if (!PostMessageW(message_window_, WM_QUILLMAR_READY, 0, 0)) run_ready();
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
      // A menu item's shortcut becomes the item's command instead of a key press.
      if (Win32MenuHost::translate_shortcut(message)) continue;
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    // Wake-ups still queued go with the queue; later ones find no window to post to.
    loop_ended_.store(true);
    release_ui_thread_resources();
  }

  // The loop ends once the posted messages before it have been handled.
  void quit() override { PostQuitMessage(0); }

  Result<void> wake(void (*callback)(void*), void* data) override {
    if (loop_ended_.load()) return make_error("the event loop has ended");
    // The call itself travels in the message, so a wake-up that is never delivered leaks nothing.
    // Posting fails when the thread's queue is full (the posted-message quota, a UI thread held up
    // in a modal loop): the caller hears of it rather than waiting for a call that never comes.
    if (!PostMessageW(message_window_, WM_QUILLMAR_WAKE, reinterpret_cast<WPARAM>(callback),
                      reinterpret_cast<LPARAM>(data))) {
      return platform::win32::last_windows_error("cannot wake the UI thread");
    }
    return ok();
  }

  void connect_pages(std::string key, shell::PageRequestSink& sink) override {
    context_.bridge_key = std::move(key);
    context_.pages = &sink;
  }

  Result<void> open_with_default_handler(std::string_view address) override {
    auto wide = platform::win32::utf16_from_utf8(address);
    if (!wide) return make_error("cannot open \"" + std::string(address) + "\": " + wide.error().message);
    // The Ex form reports failures through GetLastError, and without a dialog of its own: the
    // caller gets the error instead.
    SHELLEXECUTEINFOW execute{};
    execute.cbSize = sizeof execute;
    execute.fMask = SEE_MASK_FLAG_NO_UI;
    execute.lpVerb = L"open";
    execute.lpFile = wide->c_str();
    execute.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&execute)) return platform::win32::last_windows_error("cannot open \"" + std::string(address) + "\"");
    return ok();
  }

  void show_startup_failure(std::string_view text) override {
    if (!*told_ && env_.show_startup_failure_dialog) env_.show_startup_failure_dialog(text);
  }

  std::vector<shell::MonitorInfo> monitors() override { return all_monitors(dpi_); }
  std::optional<shell::MonitorInfo> primary_monitor() override { return win32::primary_monitor(dpi_); }

  shell::Point cursor_position() override {
    POINT cursor{};
    GetCursorPos(&cursor);
    return {cursor.x, cursor.y};
  }

 private:
  void release_ui_thread_resources() {
    if (message_window_ != nullptr && IsWindow(message_window_)) DestroyWindow(message_window_);
    if (com_initialized_) OleUninitialize();
    com_initialized_ = false;
  }

  void run_ready() {
    if (!on_ready_) return;
    auto on_ready = std::move(on_ready_);
    on_ready_ = nullptr;
    on_ready();
  }

  static LRESULT CALLBACK message_window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
      auto* created = reinterpret_cast<const CREATESTRUCTW*>(lparam);
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(created->lpCreateParams));
    }
    auto* self = reinterpret_cast<Win32Backend*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    switch (message) {
      case WM_QUILLMAR_READY:
        if (self != nullptr) self->run_ready();
        return 0;
      case WM_QUILLMAR_WAKE:
        reinterpret_cast<void (*)(void*)>(wparam)(reinterpret_cast<void*>(lparam));
        return 0;
      default:
        return DefWindowProcW(hwnd, message, wparam, lparam);
    }
  }

  // `env` with a missing-runtime dialog that notes in `told` when it was shown: the user then knows
  // why start-up ends.
  static Win32BackendEnv noting_the_missing_runtime_dialog(Win32BackendEnv env, const std::shared_ptr<bool>& told) {
    env.show_missing_runtime_dialog = [show = std::move(env.show_missing_runtime_dialog), told]() -> Result<void> {
      auto shown = show();
      if (shown) *told = true;
      return shown;
    };
    return env;
  }

  // Whether the missing-runtime dialog was shown; shared with its wrapper in env_. UI thread only.
  const std::shared_ptr<bool> told_ = std::make_shared<bool>(false);
  const Win32BackendEnv env_;
  DWORD ui_thread_ = 0;
  DpiQueries dpi_;
  WindowContext context_{dpi_, env_, false, {}, nullptr};
  HWND message_window_ = nullptr;  // set before any other thread can wake us, never changed after
  std::atomic<bool> loop_ended_{false};
  bool com_initialized_ = false;
  std::function<void()> on_ready_;
};

}  // namespace

Win32BackendEnv platform_env() {
  return Win32BackendEnv{&webview2_runtime_available, &show_missing_runtime_dialog, &create_web_view,
                         &show_startup_failure_dialog};
}

std::unique_ptr<shell::Backend> make_win32_backend(Win32BackendEnv env) {
  return std::make_unique<Win32Backend>(std::move(env));
}

}  // namespace quillmar::backend::win32

namespace quillmar::shell {

std::unique_ptr<Backend> make_platform_backend() {
  return backend::win32::make_win32_backend(backend::win32::platform_env());
}

}  // namespace quillmar::shell
