// The GTK 3 + WebKitGTK backend: one GtkWindow holding one WebKitWebView per window.
//
// The loop is plain gtk_main on the main thread, deliberately not a GtkApplication: the launcher
// must never become single-instance. Requests from other threads arrive through g_idle_add, which
// is safe from any thread and runs on the default main context, i.e. on the UI thread.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "backend/gtk/gtk_dialogs.h"
#include "backend/gtk/gtk_log_routing.h"
#include "backend/gtk/gtk_menus.h"
#include "backend/gtk/gtk_page_dialogs.h"
#include "backend/gtk/gtk_page_policy.h"
#include "backend/gtk/gtk_page_watch.h"
#include "backend/gtk/gtk_queries.h"
#include "backend/gtk/gtk_web_context.h"
#include "backend/gtk/gtk_webview_environment.h"
#include "backend/gtk/web_extension/bridge_messages.h"
#include "logging/log.h"
#include "platform/exe_path.h"
#include "settings/command_authority.h"
#include "shell/backend.h"
#include "shell/pages_html.h"
#include "shell/top_frame_load.h"
#include "shell/window_documents.h"
#include "webview/webview_setup.h"

namespace quillmar::backend::gtk {
namespace {

namespace messages = web_extension;

// The address the start-up page is shown at: the shell's internal origin (settings::INTERNAL_ORIGIN_HOST),
// remote content like any other, and no address of the server's.
constexpr const char* STARTUP_PAGE_BASE = "http://quillmar.localhost/";

// Marks the toplevel windows that are the shell's, as their GObject data.
constexpr const char* SHELL_WINDOW_KEY = "quillmar-shell-window";

bool is_shell_window(GtkWidget* widget) {
  return widget != nullptr && GTK_IS_WINDOW(widget) && g_object_get_data(G_OBJECT(widget), SHELL_WINDOW_KEY) != nullptr;
}

// An open menu (a context menu, or one of the menu bar's) holds GTK's grab of the window group, and
// while a grab is held GTK drops the delete event of every other window without a word
// (gtk_main_do_event): a close request would be lost. So the menus holding the grab close first,
// as a click outside them would close them, and the close request then goes on as usual.
void close_open_menus(GtkWindow* window) {
  GtkWindowGroup* group = gtk_window_get_group(window);
  GtkWidget* grab = gtk_window_group_get_current_grab(group);
  while (grab != nullptr && GTK_IS_MENU_SHELL(grab)) {
    // The outermost shell: closing it closes the submenus opened from it.
    GtkMenuShell* root = GTK_MENU_SHELL(grab);
    while (GtkWidget* parent = gtk_menu_shell_get_parent_shell(root)) root = GTK_MENU_SHELL(parent);
    gtk_menu_shell_deactivate(root);
    GtkWidget* next = gtk_window_group_get_current_grab(group);
    if (next == grab) return;  // it kept the grab: nothing more this can do
    grab = next;
  }
}

// Every event GTK gets passes here first: a close request of a shell window gets past open menus
// and past our dialogs on it, which hold the grab the same way.
void on_toolkit_event(GdkEvent* event, gpointer) {
  if (event->type == GDK_DELETE) {
    GtkWidget* widget = gtk_get_event_widget(event);
    if (is_shell_window(widget)) {
      close_open_menus(GTK_WINDOW(widget));
      dismiss_dialogs(GTK_WINDOW(widget));
    }
  }
  gtk_main_do_event(event);
}

class GtkNativeWindow final : public shell::NativeWindow {
 public:
  GtkNativeWindow(std::string label, shell::WindowEventSink& sink, shell::PageRequestSink* requests)
      : label_(std::move(label)), sink_(sink), requests_(requests) {}

  ~GtkNativeWindow() override {
    if (window_ != nullptr) {
      g_signal_handlers_disconnect_by_data(window_, this);
      gtk_widget_destroy(GTK_WIDGET(window_));
    }
  }

  Result<void> build(const shell::WindowCreateRequest& request) {
    const auto& w = request.window;
    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    g_object_set_data(G_OBJECT(window_), SHELL_WINDOW_KEY, this);
    gtk_window_set_title(window_, w.title.c_str());
    gtk_window_set_default_size(window_, static_cast<int>(w.width), static_cast<int>(w.height));
    gtk_window_set_resizable(window_, w.resizable);
    gtk_window_set_decorated(window_, w.title_bar_and_frame);
    gtk_window_set_deletable(window_, w.closable);
    gtk_window_set_keep_above(window_, w.always_on_top);
    gtk_window_set_skip_taskbar_hint(window_, w.left_out_of_taskbar);
    gtk_window_set_accept_focus(window_, w.can_take_focus);
    if (w.center_on_screen) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    for (const auto& script : request.page_scripts) {
      WebKitUserScript* user_script =
          webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(content, user_script);
      webkit_user_script_unref(user_script);
    }
    gtk::apply_language(request.webview);
    view_ = gtk::create_web_view(content, request.webview);
    g_object_unref(content);
    gtk::start_startup_clearing();
    if (request.app.default_window_icon) gtk::set_window_icon(window_, *request.app.default_window_icon);
    if (!request.webview.switches.external_drop) {
      gtk::take_file_drops(view_,
                           [this](const std::string& phase, const std::vector<std::string>& paths, int x, int y) {
                             shell::WindowEvent event(shell::WindowEventKind::DragDrop);
                             event.drag_phase = phase;
                             event.paths = paths;
                             event.x = x;
                             event.y = y;
                             emit(event);
                           });
    }
    // The web view goes into the menu host's box, under the menu bar once there is one.
    menus_ = std::make_unique<GtkMenuHost>(window_, view_);
    watch_ = std::make_unique<PageWatch>(window_, view_, [this](const shell::WindowEvent& event) { emit(event); });
    page_dialogs_ = std::make_unique<PageDialogs>(window_, view_, *watch_, label_, [this] {
      return requests_ != nullptr &&
             documents_.every([this](shell::DocumentId document) { return requests_->is_local_content(document); });
    });

    g_signal_connect(window_, "delete-event", G_CALLBACK(&GtkNativeWindow::on_delete), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(&GtkNativeWindow::on_destroy), this);
    g_signal_connect(window_, "configure-event", G_CALLBACK(&GtkNativeWindow::on_configure), this);
    g_signal_connect(window_, "focus-in-event", G_CALLBACK(&GtkNativeWindow::on_focus), this);
    g_signal_connect(window_, "focus-out-event", G_CALLBACK(&GtkNativeWindow::on_focus), this);
    g_signal_connect(window_, "notify::scale-factor", G_CALLBACK(&GtkNativeWindow::on_scale), this);
    g_signal_connect(view_, "user-message-received", G_CALLBACK(&GtkNativeWindow::on_user_message), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&GtkNativeWindow::on_web_process_terminated), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(&GtkNativeWindow::on_load_changed), this);
    g_signal_connect(view_, "load-failed", G_CALLBACK(&GtkNativeWindow::on_load_failed), this);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(&GtkNativeWindow::on_decide_policy), this);
    // The view may outlive this window object by a little (WebKit keeps references): the question
    // then finds nothing local.
    gtk::apply_page_policy(view_, request.app, [this, alive = std::weak_ptr<void>(alive_)] {
      return !alive.expired() && requests_ != nullptr && documents_.top() != 0 &&
             requests_->is_local_content(documents_.top());
    });
    flags_.maximizable = w.maximizable;
    flags_.minimizable = w.minimizable;
    flags_.always_on_top = w.always_on_top;

    gtk::show_startup_background(window_, view_);
    settings_ = &request.app;
    // The server's address is not asked for before the check that its port is the server's: the
    // window shows the start-up page until the hand-over navigates there (and that navigation
    // waits for its verdict, on_decide_policy). The page is the shell's own, in the shell's internal
    // origin, where nothing is served and nothing is granted.
    if (names_server(request.start_url.c_str())) {
      webkit_web_view_load_html(view_, std::string(shell::STARTUP_PAGE_HTML).c_str(), STARTUP_PAGE_BASE);
      load_.startup_page_asked();
    } else {
      webkit_web_view_load_uri(view_, request.start_url.c_str());
    }

    if (w.maximized_at_start) gtk_window_maximize(window_);
    if (w.full_screen_at_start) gtk_window_fullscreen(window_);
    if (w.visible_at_start) {
      gtk_widget_show_all(GTK_WIDGET(window_));
      if (w.focused_at_start) gtk_window_present(window_);
    } else {
      gtk_widget_show(GTK_WIDGET(view_));
    }
    return ok();
  }

  // While the top frame loads a new document, a script waits for it (shell/top_frame_load.h).
  void evaluate_script(std::string_view script) override {
    if (view_ == nullptr || load_.hold(script)) return;
    webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  }

  void deliver(shell::DocumentId document, std::string_view script) override {
    if (view_ == nullptr || !documents_.live(document)) return;
    const std::string text(script);
    webkit_web_view_send_message_to_page(
        view_,
        webkit_user_message_new(messages::DELIVER_MESSAGE,
                                messages::encode(messages::Deliver{static_cast<guint64>(document), text.c_str()})),
        nullptr, nullptr, nullptr);
  }

  void load(std::string_view address) override {
    if (view_ == nullptr) return;
    webkit_web_view_load_uri(view_, std::string(address).c_str());
    load_.load_asked();
  }

  void show_html(std::string_view html) override {
    if (view_ == nullptr) return;
    webkit_web_view_load_html(view_, std::string(html).c_str(), nullptr);
    load_.load_asked();
  }

  // Only the window itself: its children keep the visibility they were given (a menu item's icon
  // slot stays hidden while the item has no icon).
  void show() override {
    if (window_ != nullptr) gtk_widget_show(GTK_WIDGET(window_));
  }

  shell::WindowState state(shell::StateParts parts) const override {
    if (window_ == nullptr) return shell::WindowState{};
    return read_window_state(window_, view_, flags_, parts);
  }

  void toggle_maximize() override {
    if (window_ != nullptr) gtk::toggle_maximize(window_);
  }

  shell::MenuHost* menu_host() override { return menus_.get(); }

 private:
  void emit(const shell::WindowEvent& event) { sink_.on_window_event(label_, event); }

  void documents_gone(std::vector<shell::DocumentId> gone) {
    if (!gone.empty()) sink_.on_documents_gone(label_, gone);
  }

  static gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
    auto* self = static_cast<GtkNativeWindow*>(data);
    const char* name = webkit_user_message_get_name(message);
    GVariant* parameters = webkit_user_message_get_parameters(message);
    if (std::strcmp(name, messages::DOCUMENT_MESSAGE) == 0) {
      auto installed = messages::decode_document_installed(parameters);
      if (!installed) return TRUE;
      self->documents_gone(self->documents_.installed(installed->document, installed->top, installed->replaced));
      // The shell learns the origin once: every request of the document is from it.
      if (self->requests_ != nullptr && self->documents_.live(installed->document)) {
        self->requests_->on_document(self->label_, installed->document, installed->origin,
                                     installed->document == installed->top);
      }
      return TRUE;
    }
    if (std::strcmp(name, messages::DOCUMENT_GONE_MESSAGE) == 0) {
      auto gone = messages::decode_document_gone(parameters);
      if (gone && self->documents_.remove(gone->document)) self->documents_gone({gone->document});
      return TRUE;
    }
    if (self->requests_ == nullptr || std::strcmp(name, messages::INVOKE_MESSAGE) != 0) return FALSE;
    auto invoke = messages::decode_invoke(parameters);
    if (!invoke) return FALSE;
    // A document that has gone gets no answer, whatever it kept.
    if (!self->documents_.live(invoke->document)) return FALSE;
    shell::PageRequest request{invoke->key, invoke->operation, invoke->args, invoke->document, self->label_,
                               self->label_};
    // Held until the shell answers, which may be on a later turn; a message let go unanswered
    // tells the web process that nobody handled it, and the page hears nothing.
    g_object_ref(message);
    self->requests_->on_page_request(std::move(request), [message](std::optional<shell::PageAnswer> answer) {
      if (answer) {
        webkit_user_message_send_reply(message,
                                       webkit_user_message_new(messages::REPLY_MESSAGE,
                                                               messages::encode(messages::Reply{answer->ok, answer->body.c_str()})));
      }
      g_object_unref(message);
    });
    return TRUE;
  }

  bool names_server(const char* address) const {
    return address != nullptr && settings_ != nullptr &&
           settings::classify_origin(address, *settings_).kind == settings::OriginKind::Local;
  }

  // A navigation's policy decision, kept until the shell's verdict; one never decided is refused.
  // Only the window's list of held navigations (held_) owns one, so it is used, ignored and
  // released on the UI thread only.
  struct HeldNavigation {
    explicit HeldNavigation(WebKitPolicyDecision* d) : decision(WEBKIT_POLICY_DECISION(g_object_ref(d))) {}
    ~HeldNavigation() {
      if (!decided) webkit_policy_decision_ignore(decision);
      g_object_unref(decision);
    }
    HeldNavigation(const HeldNavigation&) = delete;
    HeldNavigation& operator=(const HeldNavigation&) = delete;
    void decide(bool go) {
      if (decided) return;
      decided = true;
      if (go) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
    }
    WebKitPolicyDecision* decision;
    bool decided = false;
  };

  // The held navigation `id` of the window that `alive` watches, if both are still there. UI thread.
  static HeldNavigation* held_navigation(GtkNativeWindow* self, const std::weak_ptr<void>& alive, std::uint64_t id) {
    if (alive.expired()) return nullptr;
    auto it = self->held_.find(id);
    return it != self->held_.end() ? it->second.get() : nullptr;
  }

  // Every navigation to the server's origin, of the top frame or any other, the shell's own loads
  // and reloads included, waits before it goes out for the shell's verdict on who holds the port.
  // Other addresses go as the engine decides. Nothing from before can answer it meanwhile: the web
  // context keeps no HTTP cache and service workers are off, so the start-up clearing of what an
  // earlier version left runs beside it rather than ahead of it (it can take seconds).
  //
  // The callbacks that wait name the navigation by its number and the window by a weak pointer,
  // and hold nothing of WebKit's: the shell's verdict comes from a checker's thread and is posted
  // to the UI thread, and once the loop has ended that post fails and the callback is destroyed
  // on the checker's thread, where it must touch no GTK object. The decision it leaves behind is
  // refused on the UI thread when the window goes (on_destroy, or the window object's end).
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    auto* self = static_cast<GtkNativeWindow*>(data);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = action != nullptr ? webkit_navigation_action_get_request(action) : nullptr;
    const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
    if (!self->names_server(uri)) return FALSE;
    shell::PageRequestSink* requests = self->requests_;
    if (requests == nullptr) {
      webkit_policy_decision_use(decision);  // a shell that judges no page
      return TRUE;
    }
    const std::uint64_t id = ++self->last_held_;
    self->held_.emplace(id, std::make_unique<HeldNavigation>(decision));
    logging::log(logging::Level::Debug, webview::LOG_TARGET, std::string("navigation held for its check: ") + uri);
    requests->before_navigation(self->label_, uri, [self, alive = std::weak_ptr<void>(self->alive_), id](bool go) {
      if (HeldNavigation* held = held_navigation(self, alive, id)) {
        held->decide(go);
        self->held_.erase(id);
      }
    });
    return TRUE;
  }

  // What the web view loads, for whoever reads the log to see why a page is not what they expect.
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent load_event, gpointer data) {
    static constexpr const char* NAMES[] = {"started", "redirected", "committed", "finished"};
    const char* uri = webkit_web_view_get_uri(view);
    logging::log(logging::Level::Debug, webview::LOG_TARGET,
                 std::string("load ") + NAMES[load_event] + ": " + (uri != nullptr ? uri : ""));
    auto* self = static_cast<GtkNativeWindow*>(data);
    switch (load_event) {
      case WEBKIT_LOAD_STARTED: self->load_.load_started(); break;
      case WEBKIT_LOAD_REDIRECTED: break;
      case WEBKIT_LOAD_COMMITTED: self->settle(self->load_.committed()); break;
      case WEBKIT_LOAD_FINISHED: self->settle(self->load_.finished()); break;
    }
  }

  // The top frame shows its document: the scripts held for it run there, and a document other than
  // the start-up page is drawn on the engine's colour.
  void settle(shell::TopFrameLoad::Settled settled) {
    if (settled.engine_colour) gtk::show_engine_background(view_);
    for (const auto& script : settled.scripts) evaluate_script(script);
  }

  // The window's first load fails while the server is not up yet: the window shows the start-up
  // page instead of the web view's error page. It is loaded as the failing address's content (and
  // with that address as its base), so the document keeps the address, as the error page would.
  // Later failures keep the web view's own error page: by then something went wrong worth seeing.
  static gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
    logging::log(logging::Level::Debug, webview::LOG_TARGET,
                 std::string("load failed: ") + (uri != nullptr ? uri : "") + ": " + (error != nullptr ? error->message : ""));
    auto* self = static_cast<GtkNativeWindow*>(data);
    // An interrupted load (another one took its place) shows nothing, and must not be replaced.
    const bool interrupted = uri == nullptr || error == nullptr ||
                             g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
                             g_error_matches(error, WEBKIT_POLICY_ERROR,
                                             WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE);
    if (!self->load_.load_failed(interrupted)) return FALSE;  // the web view's own error page, if any
    logging::log(logging::Level::Debug, webview::LOG_TARGET, std::string("showing the start-up page for ") + uri);
    webkit_web_view_load_alternate_html(view, std::string(shell::STARTUP_PAGE_HTML).c_str(), uri, uri);
    self->load_.startup_page_asked();
    return TRUE;
  }

  // Every document of the ended web process is gone; the shell decides what the view shows next.
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* self = static_cast<GtkNativeWindow*>(data);
    self->documents_gone(self->documents_.clear());
    shell::WindowEvent event(shell::WindowEventKind::WebProcessGone);
    switch (reason) {
      case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
        event.web_process_end = shell::WebProcessEnd::ExceededMemoryLimit;
        break;
      case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: event.web_process_end = shell::WebProcessEnd::TerminatedByApi; break;
      default: event.web_process_end = shell::WebProcessEnd::Crashed; break;
    }
    self->emit(event);
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<GtkNativeWindow*>(self)->emit(shell::WindowEvent(shell::WindowEventKind::CloseRequested));
    return FALSE;  // let the window close
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<GtkNativeWindow*>(data);
    self->documents_gone(self->documents_.clear());
    // Navigations of a view that has gone: refused, after the list is empty again.
    const auto held = std::move(self->held_);
    self->held_.clear();
    self->window_ = nullptr;
    self->view_ = nullptr;
    self->emit(shell::WindowEvent(shell::WindowEventKind::Destroyed));
  }

  static gboolean on_configure(GtkWidget*, GdkEventConfigure* configure, gpointer data) {
    auto* self = static_cast<GtkNativeWindow*>(data);
    if (configure->x != self->x_ || configure->y != self->y_) {
      self->x_ = configure->x;
      self->y_ = configure->y;
      shell::WindowEvent moved = shell::WindowEvent(shell::WindowEventKind::Moved);
      moved.x = configure->x;
      moved.y = configure->y;
      self->emit(moved);
    }
    if (configure->width != self->width_ || configure->height != self->height_) {
      self->width_ = configure->width;
      self->height_ = configure->height;
      shell::WindowEvent resized = shell::WindowEvent(shell::WindowEventKind::Resized);
      resized.width = configure->width;
      resized.height = configure->height;
      self->emit(resized);
    }
    return FALSE;
  }

  static gboolean on_focus(GtkWidget*, GdkEventFocus* focus, gpointer data) {
    shell::WindowEvent event = shell::WindowEvent(shell::WindowEventKind::Focused);
    event.focused = focus->in != 0;
    static_cast<GtkNativeWindow*>(data)->emit(event);
    return FALSE;
  }

  static void on_scale(GObject* object, GParamSpec*, gpointer data) {
    shell::WindowEvent event = shell::WindowEvent(shell::WindowEventKind::ScaleFactorChanged);
    event.scale_factor = gtk_widget_get_scale_factor(GTK_WIDGET(object));
    static_cast<GtkNativeWindow*>(data)->emit(event);
  }

  std::string label_;
  shell::WindowEventSink& sink_;
  shell::PageRequestSink* requests_;
  const settings::AppSettings* settings_ = nullptr;  // the application's, which outlive every window
  WindowFlags flags_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::unique_ptr<GtkMenuHost> menus_;
  std::unique_ptr<PageWatch> watch_;  // whether the page answers
  std::unique_ptr<PageDialogs> page_dialogs_;  // what the page asks the user; goes before watch_
  shell::WindowDocuments documents_;
  // Navigations waiting for their verdict, by number (on_decide_policy). UI thread only.
  std::map<std::uint64_t, std::unique_ptr<HeldNavigation>> held_;
  std::uint64_t last_held_ = 0;
  std::shared_ptr<void> alive_ = std::make_shared<int>(0);  // while this window object is there
  // Starts as the web view does, in the start-up page's colour (gtk_webview_environment.h).
  shell::TopFrameLoad load_;
  int x_ = -1, y_ = -1, width_ = -1, height_ = -1;
};

struct IdleCall {
  void (*callback)(void*);
  void* data;
};

class GtkBackend final : public shell::Backend {
 public:
  Result<void> create_event_loop(std::string_view program_id) override {
    gtk::route_glib_messages_to_log();
    // The program's name is its identifier, which the desktop entry is named after: it becomes
    // the Wayland app id and the instance half of WM_CLASS (GDK reads it when it connects), and
    // the class half, which GDK would otherwise capitalise, is set to the same text. Docks then
    // match the window to the entry and show its icon. WebKit names its default data and cache
    // folders after it too: they sit in the user's folders beside our log folder.
    const std::string id(program_id);
    g_set_prgname(id.c_str());
    if (!gtk_init_check(nullptr, nullptr)) {
      const char* display = g_getenv("DISPLAY");
      return make_error(std::string("cannot open the display") + (display ? std::string(" \"") + display + "\"" : " (DISPLAY is not set)"));
    }
    gdk_set_program_class(id.c_str());
    gdk_event_handler_set(&on_toolkit_event, nullptr, nullptr);
    // Asked once: the answer holds for every web view this process creates.
    runtime_present_ = gtk::web_runtime_present();
    return ok();
  }

  Result<std::unique_ptr<shell::NativeWindow>> create_window(const shell::WindowCreateRequest& request,
                                                             shell::WindowEventSink& sink) override {
    if (!runtime_present_) {
      gtk::run_missing_runtime_dialog();
      told_user_ = true;
      return make_error("the WebKitGTK runtime was not found in " + gtk::web_process_folder());
    }
    auto window = std::make_unique<GtkNativeWindow>(request.window.label, sink, requests_);
    if (auto built = window->build(request); !built) return built.error();
    return std::unique_ptr<shell::NativeWindow>(std::move(window));
  }

  void run(std::function<void()> on_ready) override {
    on_ready_ = std::move(on_ready);
    // A desktop session ending, or a terminal closing or interrupting us, asks the program to end:
    // each is a close request of every window, as if the user had closed them.
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
      end_signals_.push_back(g_unix_signal_add(signal, &GtkBackend::on_end_signal, GINT_TO_POINTER(signal)));
    }
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, &GtkBackend::ready_callback, this, nullptr);
    gtk_main();
  }

  void quit() override { gtk_main_quit(); }

  ~GtkBackend() override {
    for (guint source : end_signals_) g_source_remove(source);
  }

  static gboolean on_end_signal(gpointer signal) {
    logging::log(logging::Level::Info, webview::LOG_TARGET,
                 std::string("asked to end (") + strsignal(GPOINTER_TO_INT(signal)) + "): closing the windows");
    // Held: closing one window's dialogs destroys toplevels further down the list.
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item != nullptr; item = item->next) g_object_ref(item->data);
    for (GList* item = toplevels; item != nullptr; item = item->next) {
      if (!is_shell_window(GTK_WIDGET(item->data))) continue;
      // GTK delivers the close request on a later turn, straight to the window: open menus and
      // our dialogs must be closed now for it to get through.
      close_open_menus(GTK_WINDOW(item->data));
      dismiss_dialogs(GTK_WINDOW(item->data));
      gtk_window_close(GTK_WINDOW(item->data));
    }
    g_list_free_full(toplevels, g_object_unref);
    return G_SOURCE_CONTINUE;
  }

  void connect_pages(std::string key, shell::PageRequestSink& sink) override {
    key_ = std::move(key);
    requests_ = &sink;
    gtk::prepare_web_context();
    // Every web process WebKit starts loads our extension from the run-time folder and learns the
    // key; this must be in place before the first web view exists.
    g_signal_connect(webkit_web_context_get_default(), "initialize-web-extensions",
                     G_CALLBACK(&GtkBackend::on_initialize_web_extensions), this);
    g_signal_connect(webkit_web_context_get_default(), "user-message-received",
                     G_CALLBACK(&GtkBackend::on_web_process_message), nullptr);
  }

  Result<void> open_with_default_handler(std::string_view address) override {
    GError* error = nullptr;
    std::string text(address);
    if (!g_app_info_launch_default_for_uri(text.c_str(), nullptr, &error)) {
      std::string message = error != nullptr ? error->message : "cannot open " + text;
      g_clear_error(&error);
      return make_error(message);
    }
    return ok();
  }

  void show_startup_failure(std::string_view text) override {
    if (told_user_) return;
    told_user_ = true;
    run_startup_failure_dialog(std::string(text));
  }

  std::vector<shell::MonitorInfo> monitors() override { return read_monitors(); }
  std::optional<shell::MonitorInfo> primary_monitor() override { return read_primary_monitor(); }
  shell::Point cursor_position() override { return read_cursor_position(); }

  Result<void> wake(void (*callback)(void*), void* data) override {
    g_idle_add_full(G_PRIORITY_DEFAULT, &GtkBackend::idle_call, new IdleCall{callback, data},
                    [](gpointer call) { delete static_cast<IdleCall*>(call); });
    return ok();
  }

 private:
  std::vector<guint> end_signals_;  // the signal sources run() added
  static void on_initialize_web_extensions(WebKitWebContext* context, gpointer data) {
    auto* self = static_cast<GtkBackend*>(data);
    if (auto exe = platform::current_exe()) {
      std::string folder = (exe->parent_path() / "web-extensions").string();
      webkit_web_context_set_web_extensions_directory(context, folder.c_str());
    }
    webkit_web_context_set_web_extensions_initialization_user_data(
        context, messages::encode(messages::ExtensionStart{self->key_.c_str()}));
  }

  // The web processes' GLib messages, in the launcher's log like the UI process's own
  // (gtk_log_routing.h): the message's domain is the record's target.
  static gboolean on_web_process_message(WebKitWebContext*, WebKitUserMessage* message, gpointer) {
    if (std::strcmp(webkit_user_message_get_name(message), messages::LOG_MESSAGE) != 0) return FALSE;
    auto line = messages::decode_log_line(webkit_user_message_get_parameters(message));
    if (!line) return TRUE;
    if (auto level = gtk::launcher_level(line->level)) {
      logging::log(*level, *line->domain != '\0' ? line->domain : "glib",
                   "web process " + std::to_string(line->pid) + ": " + line->message);
    }
    return TRUE;
  }

  static gboolean ready_callback(gpointer data) {
    auto* self = static_cast<GtkBackend*>(data);
    auto on_ready = std::move(self->on_ready_);
    on_ready();
    return G_SOURCE_REMOVE;
  }

  static gboolean idle_call(gpointer data) {
    auto* call = static_cast<IdleCall*>(data);
    call->callback(call->data);
    return G_SOURCE_REMOVE;
  }

  std::function<void()> on_ready_;
  std::string key_;
  shell::PageRequestSink* requests_ = nullptr;
  bool runtime_present_ = false;
  bool told_user_ = false;  // a dialog said why the program cannot start
};

}  // namespace
}  // namespace quillmar::backend::gtk

namespace quillmar::shell {

std::unique_ptr<shell::Backend> make_platform_backend() { return std::make_unique<backend::gtk::GtkBackend>(); }

}  // namespace quillmar::shell
