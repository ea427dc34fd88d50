// Backend: what the shell needs from a platform's windowing toolkit.
//
// Every method but wake() is called on the UI thread only. The backend reports each window's
// events to the WindowEventSink it was given, on the UI thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "settings/app_settings.h"
#include "shell/document.h"
#include "shell/window_event.h"
#include "webview/webview_setup.h"

namespace quillmar::shell {

class WindowEventSink {
 public:
  virtual ~WindowEventSink() = default;
  virtual void on_window_event(const std::string& label, const WindowEvent& event) = 0;
  // Documents of the window's web view that have gone (their frame navigated or reloaded, or was
  // removed): what they registered with the shell goes with them.
  virtual void on_documents_gone(const std::string& label, const std::vector<DocumentId>& documents) {
    (void)label;
    (void)documents;
  }
};

// One request from a page, as the backend received it. Only `key`, `operation` and `args` come
// from the page. The sending document is the backend's own knowledge, like the labels of its window
// and web view; the shell knows the document's origin from when the backend reported it
// (PageRequestSink::on_document).
struct PageRequest {
  std::string key;
  std::string operation;  // the full name the page called: "window.title"
  std::string args;       // the arguments as JSON text; empty: none
  DocumentId document = 0;
  std::string window_label;
  std::string webview_label;
};

// ok: `body` is the result as JSON text; otherwise `body` is the refusal or error text.
struct PageAnswer {
  bool ok = false;
  std::string body;
};

// Called at most once, on the UI thread, with the answer; nullopt: the request gets no answer at
// all. A reply that is dropped without being called means no answer too.
using PageReply = std::function<void(std::optional<PageAnswer>)>;

class PageRequestSink {
 public:
  virtual ~PageRequestSink() = default;
  // The backend installed the bridge entry of `document` in the window `label`'s web view, before
  // any of its requests. `origin` is the document's security origin, serialized
  // ("http://localhost:8787", "null" when opaque), as the engine has it: never anything the page
  // could have changed. `top`: the document of the web view's top frame.
  virtual void on_document(const std::string& label, DocumentId document, std::string_view origin, bool top) = 0;
  // Answers through `reply`, at once or later (a document's requests wait for its verdict, then
  // run in the order they came).
  virtual void on_page_request(PageRequest request, PageReply reply) = 0;
  // Whether `document` is local content now: reported, decided, and local (a download's question).
  virtual bool is_local_content(DocumentId document) const = 0;
  // Asked before the web view of the window `label` goes to `address`, in its top frame or in any
  // other (the shell's own loads, a reload after a web process ended, links, scripts, redirects),
  // before anything is asked of the network. `go` runs once, on the UI thread, at once or on a
  // later turn: true when the navigation may go out. An address of the server's origin waits for
  // a check of who holds the server's port; unless the port is the server's the navigation is
  // refused, and the shell shows the window the notice. `go` is dropped uncalled only once the
  // loop has ended, and then on whichever thread held it last: so it holds nothing that must be
  // released on the UI thread, and the backend refuses the navigation there when the window goes.
  virtual void before_navigation(const std::string& label, std::string_view address,
                                 std::function<void(bool go)> go) = 0;
};

// Physical pixels throughout.
struct Point {
  int x = 0, y = 0;
};
struct Size {
  int width = 0, height = 0;
};

struct MonitorInfo {
  std::string name;
  Point position;
  Size size;
  Point work_area_position;
  Size work_area_size;
  double scale_factor = 1.0;
};

// What a window's queries report, read at one moment.
struct WindowState {
  std::string title;
  double scale_factor = 1.0;
  Point client_position, outer_position;
  Size client_size, outer_size;
  bool fullscreen = false, minimized = false, maximized = false, focused = false, decorated = false,
       resizable = false, maximizable = false, minimizable = false, closable = false, visible = false,
       enabled = false, always_on_top = false;
  std::optional<MonitorInfo> current_monitor;
  std::string theme;  // "light" or "dark"
  Point webview_position;  // of the web view inside the window's client area
  Size webview_size;
};

using StateParts = unsigned;
inline constexpr StateParts STATE_BASIC = 0;     // title, flags, theme, scale factor, web view
inline constexpr StateParts STATE_GEOMETRY = 1;  // client and outer position and size
inline constexpr StateParts STATE_MONITOR = 2;   // the monitor the window is on
inline constexpr StateParts STATE_ALL = STATE_GEOMETRY | STATE_MONITOR;

// One native window with its web view. Destroyed by the shell after the backend reported the
// window's Destroyed event, or when creating it failed half-way.
class MenuHost;  // shell/menu_host.h

class NativeWindow {
 public:
  virtual ~NativeWindow() = default;
  // Runs `script` in the window's top document.
  virtual void evaluate_script(std::string_view script) = 0;
  // Runs `script` in `document`, wherever in the window it is; nothing when it has gone.
  virtual void deliver(DocumentId document, std::string_view script) = 0;
  // Loads `address` in the web view, in place of whatever it shows.
  virtual void load(std::string_view address) = 0;
  // Shows `html`, a page of the program's own, in the web view.
  virtual void show_html(std::string_view html) = 0;
  virtual void show() = 0;
  // `parts` says which costly parts the caller needs (positions and sizes, the monitor: on X11
  // each asks the display server); the rest of the state is always filled in.
  virtual WindowState state(StateParts parts) const = 0;
  virtual void toggle_maximize() = 0;
  // The window's menus: its menu bar and context menus. Null: this backend shows no menus. Lives
  // as long as the window.
  virtual MenuHost* menu_host() { return nullptr; }
};

struct WindowCreateRequest {
  const settings::WindowSettings& window;
  const settings::AppSettings& app;
  std::string start_url;
  const std::vector<std::string>& page_scripts;
  const webview::WebViewSetup& webview;
};

class Backend {
 public:
  virtual ~Backend() = default;

  // Creates the event loop (connects to the display). Called once, before anything else.
  // `program_id` is the settings' identifier: the name the window system knows the program by,
  // which desktops match against the program's desktop entry.
  virtual Result<void> create_event_loop(std::string_view program_id) = 0;

  virtual Result<std::unique_ptr<NativeWindow>> create_window(const WindowCreateRequest& request,
                                                              WindowEventSink& sink) = 0;

  // Runs the event loop until quit(). `on_ready` runs once, on the loop's first idle turn.
  virtual void run(std::function<void()> on_ready) = 0;
  virtual void quit() = 0;

  // Thread-safe: has `callback(data)` run on the UI thread on a later turn of the loop. Fails when
  // the loop can't be reached (it has ended, or the system refused the message): the callback
  // then never runs.
  virtual Result<void> wake(void (*callback)(void*), void* data) = 0;

  // Connects pages to the shell: requests carrying `key` go to `sink`. Called once, before the
  // first window is created.
  virtual void connect_pages(std::string key, PageRequestSink& sink) = 0;

  // Opens an address with the user's default handler for it.
  virtual Result<void> open_with_default_handler(std::string_view address) = 0;

  virtual std::vector<MonitorInfo> monitors() = 0;
  virtual std::optional<MonitorInfo> primary_monitor() = 0;
  virtual Point cursor_position() = 0;

  // Tells the user why the program cannot start: `text` (startup_failure_text, the line standard
  // error got) in a modal dialog of the program's own titled STARTUP_FAILURE_TITLE, with one OK
  // button, and returns once they dismissed it; the process then ends (fail_startup). Called at
  // most once, after create_event_loop succeeded. A backend that has told the user already (the
  // missing-runtime dialog) shows nothing more. The default shows nothing: standard error only.
  virtual void show_startup_failure(std::string_view text) { (void)text; }
};

// The backend of the platform the program is built for.
std::unique_ptr<Backend> make_platform_backend();

}  // namespace quillmar::shell
