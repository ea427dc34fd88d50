#include "shell/app.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

#include "platform/exe_path.h"
#include "platform/random.h"
#include "platform/ui_language.h"
#include "shell/bridge.h"
#include "shell/facilities/core.h"
#include "shell/invoke_context.h"
#include "shell/startup_page.h"
#include "shell/ui_queue.h"
#include "shell/web_process_recovery.h"

namespace quillmar::shell {

namespace detail {

struct WindowEntry {
  std::string label;
  std::unique_ptr<NativeWindow> native;  // UI thread only; empty once the window is gone
  std::string start_address;
  WebProcessRestarts restarts;  // UI thread only
  // The port notice the window shows, until a document that names the server comes; UI thread only.
  std::string port_notice;
  // The script that shows the failure notice, once the window's server was given up; UI thread only.
  std::string failure_notice;
};

struct AppCore final : WindowEventSink, PageRequestSink {
  AppCore(settings::AppSettings s, std::unique_ptr<Backend> b)
      : settings(std::move(s)), backend(std::move(b)), ui_queue(*backend) {}

  void on_window_event(const std::string& label, const WindowEvent& event) override;
  // Callback numbers and resource numbers belong to one document: they can't outlive it.
  void on_documents_gone(const std::string&, const std::vector<DocumentId>& documents) override {
    for (DocumentId document : documents) {
      events.forget_document(document);
      resources.forget_document(document);
      if (trust) trust->gone(document);
    }
  }
  void on_document(const std::string& label, DocumentId document, std::string_view origin, bool top) override;
  void on_page_request(PageRequest request, PageReply reply) override;
  bool is_local_content(DocumentId document) const override { return trust && trust->is_local(document); }
  void before_navigation(const std::string& label, std::string_view address, std::function<void(bool)> go) override {
    if (!trust) {
      go(true);
      return;
    }
    trust->before_navigation(label, address, std::move(go));
  }
  std::optional<PageAnswer> answer(const PageRequest& request, const settings::PageOrigin& origin);
  void show_port_notice(WindowEntry& entry, const PortVerdict& verdict);
  void on_ready();
  WindowEvent recover_page(WindowEntry& entry, const WindowEvent& gone);
  std::shared_ptr<WindowEntry> find(std::string_view label);
  Facility* find_facility(std::string_view name);

  const settings::AppSettings settings;
  std::unique_ptr<Backend> backend;
  UiQueue ui_queue;
  StateRegistry registry;
  EventBus events;
  ResourceTable resources;
  std::optional<Bridge> bridge;
  std::unique_ptr<DocumentTrust> trust;  // after ui_queue, which it posts to
  std::vector<std::unique_ptr<Facility>> facilities;  // the application's, then the shell's own
  std::vector<WindowEventListener> listeners;
  SetupStep setup;
  std::vector<std::string> page_scripts;
  std::weak_ptr<AppCore> self;
  SteadyClock clock = [] { return std::chrono::steady_clock::now(); };

  std::mutex windows_mutex;
  std::map<std::string, std::shared_ptr<WindowEntry>, std::less<>> windows;
};

std::shared_ptr<WindowEntry> AppCore::find(std::string_view label) {
  std::lock_guard lock(windows_mutex);
  auto it = windows.find(label);
  return it == windows.end() ? nullptr : it->second;
}

Facility* AppCore::find_facility(std::string_view name) {
  for (auto& facility : facilities) {
    if (facility->name() == name) return facility.get();
  }
  return nullptr;
}

void AppCore::on_document(const std::string& label, DocumentId document, std::string_view origin, bool top) {
  if (!trust) return;
  const bool names_server = trust->installed(label, document, origin);
  // The server's own content is back: a later verdict against the port is news again.
  if (top && names_server) {
    if (auto entry = find(label)) entry->port_notice.clear();
  }
}

void AppCore::on_page_request(PageRequest request, PageReply reply) {
  if (!trust) return;
  const DocumentId document = request.document;
  trust->when_decided(document, [this, request = std::move(request), reply = std::move(reply)](
                                    const settings::PageOrigin& origin) { reply(answer(request, origin)); });
}

void AppCore::show_port_notice(WindowEntry& entry, const PortVerdict& verdict) {
  if (!entry.native || entry.port_notice == verdict.notice) return;
  entry.port_notice = verdict.notice;
  entry.native->show_html(port_notice_page(verdict.notice));
  WindowEvent event(WindowEventKind::ForeignServer);
  event.notice = verdict.notice;
  on_window_event(entry.label, event);
}

std::optional<PageAnswer> AppCore::answer(const PageRequest& request, const settings::PageOrigin& origin) {
  auto entry = find(request.window_label);
  if (!entry || !bridge) return std::nullopt;
  InvokeContext context(AppHandle(self.lock()), Window(self.lock(), entry), request.webview_label, request.document);
  DispatchEnv env{
      [this](std::string_view name) { return find_facility(name); },
      [](Facility& facility, std::string_view operation) { return facility.handles(operation); },
      [&context](Facility& facility, std::string_view operation, const nlohmann::json& args) {
        return facility.invoke_from_page(operation, args, context);
      },
  };
  return bridge->handle(request, origin, env);
}

// The names under which pages hear their window's events (see docs/bridge.md); null: pages don't.
const char* page_event_name(const WindowEvent& event) {
  switch (event.kind) {
    case WindowEventKind::CloseRequested: return "window:close-requested";
    case WindowEventKind::Destroyed: return nullptr;
    // The documents that listened went with their process.
    case WindowEventKind::WebProcessGone: return nullptr;
    // The page that would hear it is not the server's.
    case WindowEventKind::ForeignServer: return nullptr;
    // The page's silence is between the user and the program.
    case WindowEventKind::PageUnresponsive: return nullptr;
    case WindowEventKind::PageResponsiveAgain: return nullptr;
    // The process ends at once.
    case WindowEventKind::CreationFailed: return nullptr;
    case WindowEventKind::Resized: return "window:resized";
    case WindowEventKind::Moved: return "window:moved";
    case WindowEventKind::Focused: return event.focused ? "window:focus" : "window:blur";
    case WindowEventKind::ScaleFactorChanged: return "window:scale-factor-changed";
    case WindowEventKind::ThemeChanged: return "window:theme-changed";
    case WindowEventKind::DragDrop: return "window:drag-drop";
  }
  return "window:event";
}

nlohmann::json page_event_payload(const WindowEvent& event) {
  switch (event.kind) {
    case WindowEventKind::Resized: return {{"width", event.width}, {"height", event.height}};
    case WindowEventKind::Moved: return {{"x", event.x}, {"y", event.y}};
    case WindowEventKind::ScaleFactorChanged: return {{"scaleFactor", event.scale_factor}};
    case WindowEventKind::ThemeChanged: return event.theme;
    case WindowEventKind::DragDrop:
      return {{"phase", event.drag_phase}, {"paths", event.paths}, {"position", {{"x", event.x}, {"y", event.y}}}};
    default: return nullptr;
  }
}

void AppCore::on_window_event(const std::string& label, const WindowEvent& event) {
  auto entry = find(label);
  if (!entry) return;
  Window window(self.lock(), entry);

  // The shell's own handling: the window's pages hear about it, a window that has gone leaves
  // the list (and its listeners with it), a window that lost its page gets it back.
  if (const char* name = page_event_name(event)) {
    AppHandle(self.lock()).emit(name, page_event_payload(event), label);
  }
  std::optional<WindowEvent> recovered;
  if (event.kind == WindowEventKind::WebProcessGone) recovered = recover_page(*entry, event);
  bool last_window_gone = false;
  if (event.kind == WindowEventKind::Destroyed) {
    std::lock_guard lock(windows_mutex);
    windows.erase(label);
    last_window_gone = windows.empty();
    events.forget_window(label);
  }

  for (const auto& listener : listeners) listener(window, recovered ? *recovered : event);

  // Its listeners have let go of what start-up had started (the server): it ends as a window that
  // could not be created ends it.
  if (event.kind == WindowEventKind::CreationFailed) {
    const Error error = make_error(event.error);
    fail_startup("Failed to setup app", &error);
  }
  if (event.kind == WindowEventKind::Destroyed) {
    // Released on a later turn: the backend is still inside this window's own callback.
    (void)ui_queue.post([entry] { entry->native.reset(); });
    if (last_window_gone) backend->quit();
  }
}

WindowEvent AppCore::recover_page(WindowEntry& entry, const WindowEvent& gone) {
  WindowEvent decided = gone;
  decided.web_process_recovery = entry.restarts.on_web_process_gone(clock());
  // The page the window shows again is the one it showed: after the server was given up, that is
  // the failure notice in the start-up page, where the probe put it.
  if (decided.web_process_recovery == WebProcessRecovery::ReloadStartAddress && !entry.failure_notice.empty()) {
    decided.web_process_recovery = WebProcessRecovery::ShowFailureNoticeAgain;
  }
  if (entry.native) {
    switch (decided.web_process_recovery) {
      case WebProcessRecovery::ReloadStartAddress: entry.native->load(entry.start_address); break;
      case WebProcessRecovery::ShowFailureNoticeAgain:
        entry.native->show_html(startup_page_with_script(entry.failure_notice));
        break;
      case WebProcessRecovery::ShowNotice: entry.native->show_html(NOTICE_PAGE); break;
    }
  }
  return decided;
}

void AppCore::on_ready() {
  for (const auto& window_settings : settings.windows) {
    if (!window_settings.create_at_start) continue;
    auto url = settings::resolve_start_address(window_settings, settings);
    if (!url) fail_startup("Failed to setup app", &url.error());
    auto webview_setup = webview::make_webview_setup(window_settings, [] { return platform::user_ui_language(); });
    WindowCreateRequest request{window_settings, settings, url->to_string(), page_scripts, webview_setup};
    auto entry = std::make_shared<WindowEntry>();
    entry->label = window_settings.label;
    entry->start_address = request.start_url;
    {
      std::lock_guard lock(windows_mutex);
      windows.emplace(entry->label, entry);
    }
    auto native = backend->create_window(request, *this);
    if (!native) fail_startup("Failed to setup app", &native.error());
    entry->native = std::move(native).value();
  }
  if (setup) {
    AppHandle handle(self.lock());
    if (auto result = setup(handle); !result) fail_startup(result.error().message);
  }
}

}  // namespace detail

void end_process(int status, std::string_view stderr_line) {
  std::fflush(stdout);
  if (!stderr_line.empty()) {
    std::string line(stderr_line);
    line += "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  }
  std::_Exit(status);
}

void fail_startup(std::string_view message, const Error* error) {
  std::string line(message);
  if (error != nullptr) line += ": " + error->message;
  end_process(1, line);
}

Window::Window(std::shared_ptr<detail::AppCore> core, std::shared_ptr<detail::WindowEntry> entry)
    : core_(std::move(core)), entry_(std::move(entry)) {}

const std::string& Window::label() const { return entry_->label; }

AppHandle Window::app() const { return AppHandle(core_); }

Result<void> Window::eval(std::string script) const {
  return core_->ui_queue.post([entry = entry_, script = std::move(script)] {
    if (entry->native) entry->native->evaluate_script(script);
  });
}

Result<void> Window::deliver(DocumentId document, std::string script) const {
  return core_->ui_queue.post([entry = entry_, document, script = std::move(script)] {
    if (entry->native) entry->native->deliver(document, script);
  });
}

Result<void> Window::show() const {
  return core_->ui_queue.post([entry = entry_] {
    if (entry->native) entry->native->show();
  });
}

Result<void> Window::show_port_notice(PortVerdict verdict) const {
  return core_->ui_queue.post([core = core_, entry = entry_, verdict = std::move(verdict)] {
    core->show_port_notice(*entry, verdict);
  });
}

Result<void> Window::show_failure_notice(std::string script) const {
  return core_->ui_queue.post([entry = entry_, script = std::move(script)] {
    entry->failure_notice = script;
    if (entry->native) entry->native->evaluate_script(script);
  });
}

NativeWindow* Window::native() const { return entry_->native.get(); }

AppHandle::AppHandle(std::shared_ptr<detail::AppCore> core) : core_(std::move(core)) {}

const settings::AppSettings& AppHandle::settings() const { return core_->settings; }

StateRegistry& AppHandle::state_registry() const { return core_->registry; }

std::optional<Window> AppHandle::get_window(std::string_view label) const {
  auto entry = core_->find(label);
  if (!entry) return std::nullopt;
  return Window(core_, std::move(entry));
}

Result<std::filesystem::path> AppHandle::resource_dir() const {
  auto exe = platform::current_exe();
  if (!exe) return exe.error();
  if (!exe->has_parent_path()) return make_error("the executable has no containing folder");
  return exe->parent_path();
}

Result<void> AppHandle::post(std::function<void()> task) const { return core_->ui_queue.post(std::move(task)); }

std::vector<Window> AppHandle::windows() const {
  std::vector<Window> out;
  std::lock_guard lock(core_->windows_mutex);
  for (const auto& [label, entry] : core_->windows) out.emplace_back(core_, entry);
  return out;
}

void AppHandle::emit(std::string_view event, const nlohmann::json& payload, const std::optional<std::string>& to) const {
  for (auto& delivery : core_->events.deliveries(event, payload, to)) {
    if (auto window = get_window(delivery.window_label)) (void)window->deliver(delivery.document, std::move(delivery.script));
  }
}

Backend& AppHandle::backend() const { return *core_->backend; }
EventBus& AppHandle::events() const { return core_->events; }
ResourceTable& AppHandle::resources() const { return core_->resources; }

App::App(std::shared_ptr<detail::AppCore> core) : core_(std::move(core)) {}
App::App(App&&) noexcept = default;
App::~App() = default;

AppHandle App::handle() const { return AppHandle(core_); }

void App::run() {
  auto* core = core_.get();
  core->backend->run([core] { core->on_ready(); });
  core->ui_queue.close();
}

Assembly& Assembly::facility(std::unique_ptr<Facility> facility) {
  facilities_.push_back(std::move(facility));
  return *this;
}

Assembly& Assembly::on_window_event(WindowEventListener listener) {
  listeners_.push_back(std::move(listener));
  return *this;
}

Assembly& Assembly::setup(SetupStep step) {
  setup_ = std::move(step);
  return *this;
}

Assembly& Assembly::clock(SteadyClock now) {
  clock_ = std::move(now);
  return *this;
}

Assembly& Assembly::port_check(PortCheck check) {
  port_check_ = std::move(check);
  return *this;
}

Result<App> Assembly::build(settings::AppSettings settings, std::unique_ptr<Backend> backend) && {
  auto core = std::make_shared<detail::AppCore>(std::move(settings), std::move(backend));
  core->self = core;
  if (auto loop = core->backend->create_event_loop(core->settings.identifier); !loop) return loop.error();

  // A fresh key every run: pages get it from the shell's own page script, nothing else has it.
  auto key = platform::secure_random_hex(16);
  if (!key) return make_error("cannot make the bridge key: " + key.error().message);
  core->bridge.emplace(*key, core->settings);
  // The trust's checker thread ends before the queue goes, and its verdicts run on the UI thread
  // while the core is there: neither needs to hold the core.
  detail::AppCore* raw = core.get();
  core->trust = std::make_unique<DocumentTrust>(
      core->settings, std::move(port_check_),
      [raw](std::function<void()> task) { return raw->ui_queue.post(std::move(task)); },
      [raw](const std::string& label, const PortVerdict& verdict) {
        if (auto entry = raw->find(label)) raw->show_port_notice(*entry, verdict);
      });
  core->backend->connect_pages(*key, *core);

  // The application's facilities first, in their order: its logging facility sets up the logger
  // before anything else could write a record. Then the shell's own.
  std::vector<std::unique_ptr<Facility>> facilities = std::move(facilities_);
  for (auto& facility : make_core_facilities()) facilities.push_back(std::move(facility));

  FacilityContext context(core->settings);
  for (auto& facility : facilities) {
    if (auto initialized = facility->initialize(context); !initialized) {
      return make_error("failed to initialize the " + std::string(facility->name()) +
                        " facility: " + initialized.error().message);
    }
  }
  core->page_scripts = context.page_scripts();
  core->facilities = std::move(facilities);
  core->listeners = std::move(listeners_);
  core->setup = std::move(setup_);
  if (clock_) core->clock = std::move(clock_);
  return App(core);
}

}  // namespace quillmar::shell
