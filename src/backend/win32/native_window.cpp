#include "backend/win32/native_window.h"

#include <windows.h>

#include <optional>
#include <string_view>

#include "backend/win32/dpi_scaling.h"
#include "backend/win32/monitors.h"
#include "backend/win32/system_theme.h"
#include "backend/win32/win32_dialogs.h"
#include "backend/win32/win32_handles.h"
#include "backend/win32/win32_drop_target.h"
#include "backend/win32/win32_menus.h"
#include "backend/win32/win32_page_watch.h"
#include "logging/log.h"
#include "backend/win32/window_icon.h"
#include "platform/win32/utf16.h"
#include "shell/startup_page.h"
#include "webview/webview_setup.h"

namespace quillmar::backend::win32 {
namespace {

using shell::WindowEvent;
using shell::WindowEventKind;

constexpr wchar_t WINDOW_CLASS[] = L"QuillmarWindow";

HINSTANCE this_module() { return GetModuleHandleW(nullptr); }

struct WindowStyle {
  DWORD style = 0;
  DWORD ex_style = 0;
};

WindowStyle style_for(const settings::WindowSettings& w) {
  WindowStyle s;
  s.style = WS_CLIPCHILDREN;
  if (w.title_bar_and_frame) {
    s.style |= WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU;
    if (w.minimizable) s.style |= WS_MINIMIZEBOX;
    if (w.maximizable) s.style |= WS_MAXIMIZEBOX;
  } else {
    s.style |= WS_POPUP;
  }
  if (w.resizable) s.style |= WS_THICKFRAME;
  if (w.always_on_top) s.ex_style |= WS_EX_TOPMOST;
  if (w.left_out_of_taskbar) s.ex_style |= WS_EX_TOOLWINDOW;
  if (!w.can_take_focus) s.ex_style |= WS_EX_NOACTIVATE;
  return s;
}

// The outer size whose client area is the window's logical size at `dpi`.
SIZE outer_size(const settings::WindowSettings& w, const WindowStyle& s, unsigned dpi) {
  RECT rect{0, 0, physical_pixels(w.width, dpi), physical_pixels(w.height, dpi)};
  AdjustWindowRectEx(&rect, s.style, FALSE, s.ex_style);
  return SIZE{rect.right - rect.left, rect.bottom - rect.top};
}

class Win32NativeWindow final : public shell::NativeWindow {
 public:
  Win32NativeWindow(std::string label, shell::WindowEventSink& sink, const WindowContext& context)
      : label_(std::move(label)), sink_(sink), context_(context) {}

  ~Win32NativeWindow() override {
    if (hwnd_ == nullptr) return;
    // Only a window whose creation failed half-way is still here: it goes without reporting
    // events for a window the shell never got.
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
    drops_.reset();
    page_watch_.reset();
    web_view_.reset();
    menus_.reset();
    DestroyWindow(hwnd_);
  }

  Result<void> build(const shell::WindowCreateRequest& request) {
    const auto& w = request.window;
    auto title = platform::win32::utf16_from_utf8(w.title);
    if (!title) return make_error("the title of the window \"" + label_ + "\" is " + title.error().message);
    const WindowStyle style = style_for(w);
    const unsigned system_dpi = context_.dpi.system();
    const SIZE size = outer_size(w, style, system_dpi);
    const int x = w.x ? physical_pixels(*w.x, system_dpi) : CW_USEDEFAULT;
    const int y = w.y ? physical_pixels(*w.y, system_dpi) : 0;  // ignored when x is CW_USEDEFAULT

    // Where the web view has painted nothing yet (before its controller exists, then before its
    // first page), the window shows the start-up page's background, in the variant the page shows.
    const shell::PageColour colour = shell::STARTUP_BACKGROUND.shown(system_theme() == "dark");
    background_.reset(CreateSolidBrush(RGB(colour.red, colour.green, colour.blue)));

    // Created hidden and shown once its web view is in place, so that a failure leaves nothing
    // half-built on the screen: without a runtime the user sees the dialog alone.
    if (CreateWindowExW(style.ex_style, WINDOW_CLASS, title->c_str(), style.style, x, y, size.cx, size.cy, nullptr,
                        nullptr, this_module(), this) == nullptr) {
      return platform::win32::last_windows_error("cannot create the window \"" + label_ + "\"");
    }

    // The monitor the system placed the window on may have another DPI than the primary one.
    if (const unsigned window_dpi = context_.dpi.window(hwnd_); window_dpi != system_dpi) {
      const SIZE scaled = outer_size(w, style, window_dpi);
      SetWindowPos(hwnd_, nullptr, 0, 0, scaled.cx, scaled.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    if (w.center_on_screen) center_on_monitor();
    if (!w.closable) EnableMenuItem(GetSystemMenu(hwnd_, FALSE), SC_CLOSE, MF_BYCOMMAND | MF_GRAYED);

    if (request.app.default_window_icon) {
      auto icon = make_window_icon(*request.app.default_window_icon);
      if (!icon) return icon.error();
      small_icon_ = std::move(icon).value();
      SendMessageW(hwnd_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small_icon_.get()));
    }

    menus_ = std::make_unique<Win32MenuHost>(hwnd_, [this](std::string_view script) { evaluate_script(script); });

    if (!context_.runtime_found) {
      std::string message = "could not find the WebView2 Runtime";
      if (auto shown = context_.env.show_missing_runtime_dialog(); !shown) {
        message += " (" + shown.error().message + ")";
      }
      return make_error(std::move(message));
    }
    auto web_view = context_.env.create_web_view(WebViewRequest{
        hwnd_, w, request.app, request.start_url, request.page_scripts, request.webview, context_.bridge_key,
        context_.pages, [this](const std::vector<shell::DocumentId>& gone) { sink_.on_documents_gone(label_, gone); },
        [this](shell::WebProcessEnd end) {
          if (page_watch_) page_watch_->page_gone();
          WindowEvent event(WindowEventKind::WebProcessGone);
          event.web_process_end = end;
          emit(event);
        },
        [this](const Error& error) {
          WindowEvent event(WindowEventKind::CreationFailed);
          event.error = error.message;
          emit(event);
        },
        [this] {
          if (page_watch_) page_watch_->engine_reported_unresponsive();
        },
        [this](bool open) {
          if (!page_watch_) return;
          if (open) {
            page_watch_->page_dialog_opened();
          } else {
            page_watch_->page_dialog_closed();
          }
        }});
    if (!web_view) return web_view.error();
    web_view_ = std::move(web_view).value();
    page_watch_ = std::make_unique<PageWatch>(hwnd_, *web_view_, [this](const WindowEvent& event) { emit(event); });
    if (!request.webview.switches.external_drop) take_file_drops();
    RECT client{};
    GetClientRect(hwnd_, &client);
    web_view_->set_bounds(client);

    if (w.visible_at_start) show_initially(w);
    return ok();
  }

  void evaluate_script(std::string_view script) override {
    if (web_view_) web_view_->evaluate_script(script);
  }

  void deliver(shell::DocumentId document, std::string_view script) override {
    if (web_view_) web_view_->deliver(document, script);
  }

  void load(std::string_view address) override {
    if (web_view_) web_view_->navigate(address);
  }

  void show_html(std::string_view html) override {
    if (web_view_) web_view_->show_html(html);
  }

  void show() override {
    if (hwnd_ != nullptr && !IsWindowVisible(hwnd_)) ShowWindow(hwnd_, SW_SHOW);
  }

  shell::WindowState state(shell::StateParts) const override {
    shell::WindowState state;
    if (hwnd_ == nullptr) return state;
    const int length = GetWindowTextLengthW(hwnd_);
    std::wstring title(static_cast<std::size_t>(length) + 1, L'\0');
    title.resize(static_cast<std::size_t>(GetWindowTextW(hwnd_, title.data(), length + 1)));
    if (auto utf8 = platform::win32::utf8_from_utf16(title)) state.title = std::move(utf8).value();
    state.scale_factor = scale_factor(context_.dpi.window(hwnd_));

    RECT outer{}, client{};
    GetWindowRect(hwnd_, &outer);
    GetClientRect(hwnd_, &client);
    POINT client_origin{0, 0};
    ClientToScreen(hwnd_, &client_origin);
    state.outer_position = {outer.left, outer.top};
    state.outer_size = {outer.right - outer.left, outer.bottom - outer.top};
    state.client_position = {client_origin.x, client_origin.y};
    state.client_size = {client.right, client.bottom};

    const LONG_PTR style = GetWindowLongPtrW(hwnd_, GWL_STYLE);
    const LONG_PTR ex_style = GetWindowLongPtrW(hwnd_, GWL_EXSTYLE);
    state.fullscreen = false;  // this backend never makes a window full screen
    state.minimized = IsIconic(hwnd_) != FALSE;
    state.maximized = IsZoomed(hwnd_) != FALSE;
    state.focused = GetForegroundWindow() == hwnd_;
    state.decorated = (style & WS_CAPTION) == WS_CAPTION;
    state.resizable = (style & WS_THICKFRAME) != 0;
    state.maximizable = (style & WS_MAXIMIZEBOX) != 0;
    state.minimizable = (style & WS_MINIMIZEBOX) != 0;
    const UINT close_item = GetMenuState(GetSystemMenu(hwnd_, FALSE), SC_CLOSE, MF_BYCOMMAND);
    state.closable = close_item != static_cast<UINT>(-1) && (close_item & (MF_GRAYED | MF_DISABLED)) == 0;
    state.visible = IsWindowVisible(hwnd_) != FALSE;
    state.enabled = IsWindowEnabled(hwnd_) != FALSE;
    state.always_on_top = (ex_style & WS_EX_TOPMOST) != 0;
    state.current_monitor = describe_monitor(MonitorFromWindow(hwnd_, MONITOR_DEFAULTTONEAREST), context_.dpi);
    state.theme = system_theme();
    // The web view always fills the client area.
    state.webview_position = {0, 0};
    state.webview_size = state.client_size;
    return state;
  }

  void toggle_maximize() override {
    if (hwnd_ != nullptr) ShowWindow(hwnd_, IsZoomed(hwnd_) ? SW_RESTORE : SW_MAXIMIZE);
  }

  shell::MenuHost* menu_host() override { return menus_.get(); }

  static LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
      auto* created = reinterpret_cast<const CREATESTRUCTW*>(lparam);
      auto* self = static_cast<Win32NativeWindow*>(created->lpCreateParams);
      self->hwnd_ = hwnd;
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<Win32NativeWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self == nullptr) return DefWindowProcW(hwnd, message, wparam, lparam);
    return self->handle(message, wparam, lparam);
  }

 private:
  void emit(const WindowEvent& event) { sink_.on_window_event(label_, event); }

  // The shell takes the files dropped on the window and tells the page; the web view gets none.
  void take_file_drops() {
    auto target = WindowDropTarget::attach(
        hwnd_, [this](const std::string& phase, const std::vector<std::string>& paths, POINT at) {
          WindowEvent event(WindowEventKind::DragDrop);
          event.drag_phase = phase;
          event.paths = paths;
          event.x = at.x;
          event.y = at.y;
          emit(event);
        });
    if (!target) {
      logging::log(logging::Level::Warn, webview::LOG_TARGET, target.error().message);
      return;
    }
    drops_.emplace(std::move(target).value());
  }

  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam) {
    if (auto answer = owner_message(hwnd_, message, wparam, lparam)) return *answer;
    switch (message) {
      case WM_CLOSE:
        // An open context menu runs its own modal loop inside the menu host's popup(), and that
        // loop hands this message on: the window and its menu host can't go while that call is
        // still under way. The menu closes, and the request comes back once its loop returned.
        if (menus_ && menus_->context_menu()) {
          EndMenu();
          PostMessageW(hwnd_, WM_CLOSE, 0, 0);
          return 0;
        }
        // Likewise a dialog of ours (the save dialog, the question about a silent page): it is
        // dismissed, and the request comes back once its call has returned.
        if (close_after_dialogs(hwnd_)) return 0;
        // The close request goes to the listeners first (they stop the server), then the window
        // closes: nothing here can veto it.
        emit(WindowEvent(WindowEventKind::CloseRequested));
        DestroyWindow(hwnd_);
        return 0;
      case WM_COMMAND:
        if (menus_ && HIWORD(wparam) <= 1 && menus_->on_command(LOWORD(wparam))) return 0;
        break;
      case WM_ERASEBKGND: {
        RECT client{};
        if (!background_ || !GetClientRect(hwnd_, &client)) break;
        FillRect(reinterpret_cast<HDC>(wparam), &client, background_.get());
        return 1;
      }
      case WM_DESTROY:
        drops_.reset();
        page_watch_.reset();
        web_view_.reset();
        menus_.reset();
        emit(WindowEvent(WindowEventKind::Destroyed));
        return 0;
      case WM_NCDESTROY: {
        HWND hwnd = hwnd_;
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        hwnd_ = nullptr;
        return DefWindowProcW(hwnd, message, wparam, lparam);
      }
      case WM_TIMER:
        if (wparam == PageWatch::TIMER_ID && page_watch_) {
          page_watch_->on_timer();
          return 0;
        }
        break;
      case WM_SHOWWINDOW:
        if (page_watch_) page_watch_->set_shown(wparam != FALSE && !IsIconic(hwnd_));
        break;
      case WM_SIZE: {
        if (page_watch_) page_watch_->set_shown(wparam != SIZE_MINIMIZED && IsWindowVisible(hwnd_));
        WindowEvent resized(WindowEventKind::Resized);
        resized.width = LOWORD(lparam);
        resized.height = HIWORD(lparam);
        if (web_view_) web_view_->set_bounds(RECT{0, 0, resized.width, resized.height});
        emit(resized);
        return 0;
      }
      case WM_MOVE: {
        WindowEvent moved(WindowEventKind::Moved);
        moved.x = static_cast<short>(LOWORD(lparam));
        moved.y = static_cast<short>(HIWORD(lparam));
        emit(moved);
        return 0;
      }
      // The window as a whole has the focus while it is the active window. WM_KILLFOCUS would
      // report a loss each time the web view, a child window, takes the keyboard focus.
      case WM_ACTIVATE: {
        WindowEvent focused(WindowEventKind::Focused);
        focused.focused = LOWORD(wparam) != WA_INACTIVE;
        emit(focused);
        break;
      }
      case WM_SETFOCUS:
        if (web_view_) web_view_->focus();
        return 0;
      case WM_DPICHANGED: {
        // Windows suggests the rectangle that keeps the window's logical size on the new monitor.
        const auto* suggested = reinterpret_cast<const RECT*>(lparam);
        SetWindowPos(hwnd_, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        WindowEvent scaled(WindowEventKind::ScaleFactorChanged);
        scaled.scale_factor = scale_factor(HIWORD(wparam));
        emit(scaled);
        return 0;
      }
      case WM_SETTINGCHANGE:
        if (lparam != 0 && std::wstring_view(reinterpret_cast<const wchar_t*>(lparam)) == L"ImmersiveColorSet") {
          WindowEvent themed(WindowEventKind::ThemeChanged);
          themed.theme = system_theme();
          emit(themed);
        }
        break;
      default:
        break;
    }
    return DefWindowProcW(hwnd_, message, wparam, lparam);
  }

  void center_on_monitor() {
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    RECT rect{};
    if (!GetMonitorInfoW(MonitorFromWindow(hwnd_, MONITOR_DEFAULTTOPRIMARY), &monitor) ||
        !GetWindowRect(hwnd_, &rect)) {
      return;
    }
    const RECT& work = monitor.rcWork;
    const int x = work.left + ((work.right - work.left) - (rect.right - rect.left)) / 2;
    const int y = work.top + ((work.bottom - work.top) - (rect.bottom - rect.top)) / 2;
    SetWindowPos(hwnd_, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }

  void show_initially(const settings::WindowSettings& w) {
    int command = w.focused_at_start ? SW_SHOWNORMAL : SW_SHOWNOACTIVATE;
    if (w.maximized_at_start) command = SW_SHOWMAXIMIZED;
    ShowWindow(hwnd_, command);
    UpdateWindow(hwnd_);
    if (w.focused_at_start) SetForegroundWindow(hwnd_);
  }

  std::string label_;
  shell::WindowEventSink& sink_;
  const WindowContext& context_;
  HWND hwnd_ = nullptr;
  UniqueIcon small_icon_;  // outlives the window: WM_SETICON does not copy the icon
  UniqueBrush background_;  // the client area's, behind the web view
  std::unique_ptr<WebView> web_view_;
  std::unique_ptr<PageWatch> page_watch_;  // goes before web_view_, which it asks
  std::unique_ptr<Win32MenuHost> menus_;
  std::optional<WindowDropTarget> drops_;
};

}  // namespace

Result<void> register_window_class() {
  // No icon of the class's own: each window gets the settings' icon when it is created.
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.style = CS_HREDRAW | CS_VREDRAW;
  window_class.lpfnWndProc = &Win32NativeWindow::window_proc;
  window_class.hInstance = this_module();
  window_class.hIcon = nullptr;
  window_class.hIconSm = nullptr;
  window_class.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  window_class.lpszClassName = WINDOW_CLASS;
  // A second backend in the same process (tests make several) finds the class in place.
  if (RegisterClassExW(&window_class) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return platform::win32::last_windows_error("cannot register the window class");
  }
  return ok();
}

Result<std::unique_ptr<shell::NativeWindow>> create_native_window(const shell::WindowCreateRequest& request,
                                                                  shell::WindowEventSink& sink,
                                                                  const WindowContext& context) {
  auto window = std::make_unique<Win32NativeWindow>(request.window.label, sink, context);
  if (auto built = window->build(request); !built) return built.error();
  return std::unique_ptr<shell::NativeWindow>(std::move(window));
}

}  // namespace quillmar::backend::win32
