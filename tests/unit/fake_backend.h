// FakeBackend: a Backend without a display, for driving the shell from unit tests.
//
// run() calls the ready callback, then the test's loop_body, and returns, which ends the loop; requests posted to the UI thread wait until the test
// calls run_pending(), which plays the role of the event loop's next turns. Every call the shell
// makes on a window is recorded in order.
#pragma once

#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "settings/app_settings.h"
#include "shell/app.h"
#include "shell/backend.h"
#include "shell/invoke_context.h"
#include "shell/menu_host.h"

namespace quillmar::testing {

// The document a test's page requests come from unless the test names another.
inline constexpr shell::DocumentId PAGE_DOCUMENT = 1;

struct FakeLog {
  std::mutex mutex;
  // "create main http://...", "eval main <script>", "deliver main <document> <script>", "load main <address>",
  // "html main <page>", "show main", "quit"
  std::vector<std::string> calls;
  void add(std::string call) {
    std::lock_guard lock(mutex);
    calls.push_back(std::move(call));
  }
  std::vector<std::string> snapshot() {
    std::lock_guard lock(mutex);
    return calls;
  }
};

// What one recorded "deliver <window> <document> <script>" call carried: its document, and the
// arguments of the script's one call, [event, [[callback, listener], ...], payload]; null
// arguments when the call is no event delivery.
struct Delivery {
  std::string window;
  shell::DocumentId document = 0;
  nlohmann::json args;
};
inline std::optional<Delivery> parse_delivery(std::string_view call) {
  constexpr std::string_view verb = "deliver ", head = "window.__quillmar.__deliver(", tail = ");";
  if (!call.starts_with(verb)) return std::nullopt;
  call.remove_prefix(verb.size());
  const auto window_end = call.find(' ');
  const auto document_end = call.find(' ', window_end + 1);
  if (document_end == std::string_view::npos) return std::nullopt;
  Delivery d{std::string(call.substr(0, window_end)),
             std::stoull(std::string(call.substr(window_end + 1, document_end - window_end - 1))), nullptr};
  const std::string_view script = call.substr(document_end + 1);
  if (script.starts_with(head) && script.ends_with(tail)) {
    const std::string_view inner = script.substr(head.size(), script.size() - head.size() - tail.size());
    d.args = nlohmann::json::parse("[" + std::string(inner) + "]", nullptr, false);
  }
  return d;
}

// What the fake windows report from state(), by window label (absent: a default WindowState).
// Shared by the backend and its windows; tests set it on the UI thread, i.e. before run() or in
// loop_body.
struct FakeWindowStates {
  std::map<std::string, shell::WindowState, std::less<>> by_label;
  std::vector<shell::StateParts> requested;  // the parts of every state() call, in order
};

// A window's menus without a toolkit: what the shell asked it to show, and the user's side of it.
// Its own record of calls ("menu_bar <menu>", "popup <x>,<y> <menu>", "refresh <bar> | <context
// menu>", "perform <role>"), menus pictured with shell::render_menu.
class FakeMenuHost final : public shell::MenuHost {
 public:
  void set_menu_bar(std::shared_ptr<shell::MenuNode> menu, shell::MenuActivationHandler on_activate) override {
    bar = std::move(menu);
    bar_handler = std::move(on_activate);
    calls.push_back("menu_bar " + picture(bar));
  }
  std::shared_ptr<shell::MenuNode> menu_bar() const override { return bar; }
  Result<void> popup(std::shared_ptr<shell::MenuNode> menu, std::optional<shell::Point> position,
                     shell::MenuActivationHandler on_activate) override {
    if (!shown) return make_error("the window is not shown, so it cannot open a context menu");
    context = std::move(menu);
    context_handler = std::move(on_activate);
    std::string at = position ? std::to_string(position->x) + "," + std::to_string(position->y) : "pointer";
    calls.push_back("popup " + at + " " + picture(context));
    return ok();
  }
  std::shared_ptr<shell::MenuNode> context_menu() const override { return context; }
  void refresh() override { calls.push_back("refresh " + picture(bar) + (context ? " | " + picture(context) : "")); }
  void perform(shell::MenuRole role) override { calls.push_back("perform " + std::string(shell::menu_role_name(role))); }

  // The user clicks the item with this id: in the open context menu, which closes first as GTK's
  // does, else in the menu bar. false: no such item can be clicked (absent, a submenu or
  // separator, disabled).
  bool click(std::string_view id) {
    auto clickable = [&](const std::shared_ptr<shell::MenuNode>& menu) {
      auto item = menu ? menu->find(id) : nullptr;
      bool ok = item && item->enabled() && item->menu_kind() != shell::MenuKind::Submenu &&
                item->menu_kind() != shell::MenuKind::Separator;
      return ok ? item : nullptr;
    };
    if (auto item = clickable(context)) {
      auto handler = std::move(context_handler);
      context.reset();
      context_handler = nullptr;
      if (handler) handler(item);
      return true;
    }
    if (auto item = clickable(bar)) {
      auto handler = bar_handler;
      if (handler) handler(item);
      return true;
    }
    return false;
  }

  // The window is gone: like a real host, let go of every menu and handler.
  void window_gone() {
    bar.reset();
    context.reset();
    bar_handler = nullptr;
    context_handler = nullptr;
  }

  static std::string picture(const std::shared_ptr<shell::MenuNode>& menu) {
    return menu ? shell::render_menu(*menu) : "none";
  }

  bool shown = true;  // false: popup fails as for a window that isn't shown
  std::vector<std::string> calls;
  std::shared_ptr<shell::MenuNode> bar, context;
  shell::MenuActivationHandler bar_handler, context_handler;
};

class FakeWindow final : public shell::NativeWindow {
 public:
  FakeWindow(std::string label, std::shared_ptr<FakeLog> log,
             std::shared_ptr<FakeWindowStates> states = std::make_shared<FakeWindowStates>(),
             std::shared_ptr<FakeMenuHost> menus = nullptr)
      : label_(std::move(label)), log_(std::move(log)), states_(std::move(states)), menus_(std::move(menus)) {}
  void evaluate_script(std::string_view script) override { log_->add("eval " + label_ + " " + std::string(script)); }
  void deliver(shell::DocumentId document, std::string_view script) override {
    log_->add("deliver " + label_ + " " + std::to_string(document) + " " + std::string(script));
  }
  void load(std::string_view address) override { log_->add("load " + label_ + " " + std::string(address)); }
  void show_html(std::string_view html) override { log_->add("html " + label_ + " " + std::string(html)); }
  void show() override { log_->add("show " + label_); }
  // Like a real window, fills in only the costly parts that were asked for.
  shell::WindowState state(shell::StateParts parts) const override {
    states_->requested.push_back(parts);
    auto it = states_->by_label.find(label_);
    shell::WindowState state = it == states_->by_label.end() ? shell::WindowState{} : it->second;
    if (!(parts & shell::STATE_GEOMETRY)) {
      state.client_position = state.outer_position = {};
      state.client_size = state.outer_size = {};
    }
    if (!(parts & shell::STATE_MONITOR)) state.current_monitor.reset();
    return state;
  }
  void toggle_maximize() override {
    log_->add("toggle_maximize " + label_);
    auto& state = states_->by_label[label_];
    state.maximized = !state.maximized;
  }
  shell::MenuHost* menu_host() override { return menus_.get(); }

 private:
  std::string label_;
  std::shared_ptr<FakeLog> log_;
  std::shared_ptr<FakeWindowStates> states_;
  std::shared_ptr<FakeMenuHost> menus_;
};

// The compiled settings with a second window, "other", a copy of "main" but for its label.
inline settings::AppSettings two_window_settings() {
  auto s = settings::build_app_settings().value();
  auto other = s.windows.front();
  other.label = "other";
  s.windows.push_back(other);
  return s;
}

class FakeBackend final : public shell::Backend {
 public:
  explicit FakeBackend(std::shared_ptr<FakeLog> log) : log_(std::move(log)) {}

  Result<void> create_event_loop(std::string_view program_id) override {
    this->program_id = std::string(program_id);
    if (fail_event_loop) return make_error("no display");
    return ok();
  }

  Result<std::unique_ptr<shell::NativeWindow>> create_window(const shell::WindowCreateRequest& request,
                                                             shell::WindowEventSink& sink) override {
    if (fail_windows) return make_error("window refused");
    sink_ = &sink;
    log_->add("create " + request.window.label + " " + request.start_url);
    std::shared_ptr<FakeMenuHost> menus;
    if (windows_show_menus) menus = menu_hosts[request.window.label] = std::make_shared<FakeMenuHost>();
    return std::unique_ptr<shell::NativeWindow>(
        std::make_unique<FakeWindow>(request.window.label, log_, window_states, std::move(menus)));
  }

  // The loop: the ready callback, then whatever the test does while the loop "runs".
  void run(std::function<void()> on_ready) override {
    on_ready();
    if (loop_body) loop_body();
  }
  void quit() override { log_->add("quit"); }

  Result<void> wake(void (*callback)(void*), void* data) override {
    std::lock_guard lock(mutex_);
    if (failing_wakes > 0) {
      --failing_wakes;
      return make_error("the message queue is full");
    }
    wakes_.emplace_back(callback, data);
    woken_.notify_all();
    return ok();
  }

  // Waits until another thread (a checker, a probe) has asked for a turn of the loop.
  void wait_for_wake() {
    std::unique_lock lock(mutex_);
    woken_.wait(lock, [this] { return !wakes_.empty(); });
  }

  // One turn of the loop for every wake-up requested so far.
  void run_pending() {
    std::vector<std::pair<void (*)(void*), void*>> wakes;
    {
      std::lock_guard lock(mutex_);
      wakes.swap(wakes_);
    }
    for (auto [callback, data] : wakes) callback(data);
  }

  // Reports a window event the way the toolkit would.
  void send_event(const std::string& label, const shell::WindowEvent& event) { sink_->on_window_event(label, event); }
  // Reports that documents of a window's web view have gone.
  void send_documents_gone(const std::string& label, const std::vector<shell::DocumentId>& documents) {
    sink_->on_documents_gone(label, documents);
  }

  void connect_pages(std::string key, shell::PageRequestSink& sink) override {
    page_key = std::move(key);
    page_sink = &sink;
  }
  // Reports a document of a window's web view the way the toolkit's page connection would.
  void send_document(const std::string& label, shell::DocumentId document, std::string_view origin, bool top = true) {
    announced_[document] = std::string(origin);
    page_sink->on_document(label, document, origin, top);
  }
  // Hands a request to the shell the way the toolkit's page connection would, from a document of
  // `origin` (reported first unless it was, with that origin); the answer if it came at once.
  std::optional<shell::PageAnswer> send_page_request(const shell::PageRequest& request,
                                                     std::string_view origin = "http://localhost:8787") {
    auto known = announced_.find(request.document);
    if (known == announced_.end() || known->second != origin) send_document(request.window_label, request.document, origin);
    std::optional<shell::PageAnswer> answered;
    page_sink->on_page_request(request, [&answered](std::optional<shell::PageAnswer> answer) { answered = std::move(answer); });
    return answered;
  }

  Result<void> open_with_default_handler(std::string_view address) override {
    log_->add("open " + std::string(address));
    return ok();
  }

  std::vector<shell::MonitorInfo> monitors() override { return fake_monitors; }
  std::optional<shell::MonitorInfo> primary_monitor() override { return fake_primary_monitor; }
  shell::Point cursor_position() override { return fake_cursor; }
  // The dialog of a failed start: said on standard error after the failure's own line, so that a
  // death test sees whether and when it was shown.
  void show_startup_failure(std::string_view text) override {
    std::fprintf(stderr, "dialog %s: %.*s\n", shell::STARTUP_FAILURE_TITLE, static_cast<int>(text.size()), text.data());
  }

  std::function<void()> loop_body;
  bool fail_event_loop = false;
  std::string program_id;  // what create_event_loop was given
  int failing_wakes = 0;  // how many of the next wake-ups the loop refuses
  bool fail_windows = false;
  bool windows_show_menus = true;  // false: windows have no menu host

  // The menu host of each window created, by label.
  std::map<std::string, std::shared_ptr<FakeMenuHost>, std::less<>> menu_hosts;

  // What the fake windows and screens report.
  std::shared_ptr<FakeWindowStates> window_states = std::make_shared<FakeWindowStates>();
  std::vector<shell::MonitorInfo> fake_monitors;
  std::optional<shell::MonitorInfo> fake_primary_monitor;
  shell::Point fake_cursor;

  // What connect_pages() was given.
  std::string page_key;
  shell::PageRequestSink* page_sink = nullptr;
  std::map<shell::DocumentId, std::string> announced_;  // the origin each document was reported with

 private:
  std::shared_ptr<FakeLog> log_;
  shell::WindowEventSink* sink_ = nullptr;
  std::mutex mutex_;
  std::condition_variable woken_;
  std::vector<std::pair<void (*)(void*), void*>> wakes_;
};

// Sends page operations to one facility on its own, as the page of window "main" would, for
// facilities whose operations don't reach into the rest of the application (paths, logging).
// The application around the sender is built on the fake backend and its loop has run once.
class PageCaller {
 public:
  PageCaller() {
    auto app = shell::Assembly().build(settings::build_app_settings().value(), std::make_unique<FakeBackend>(log));
    if (app.ok()) {
      app_.emplace(std::move(app).value());
      app_->run();
    }
  }

  // nullopt: the facility has no handler of that name.
  std::optional<shell::OperationResult> call(shell::Facility& facility, std::string_view operation,
                                             const nlohmann::json& args) {
    if (!app_) return shell::OperationResult(make_error("the test application could not be built"));
    auto handle = app_->handle();
    auto window = handle.get_window(settings::MAIN_WINDOW_LABEL);
    if (!window) return shell::OperationResult(make_error("the test application has no main window"));
    shell::InvokeContext context(handle, *window, window->label(), PAGE_DOCUMENT);
    return facility.invoke_from_page(operation, args, context);
  }

  // What the application asked of its backend.
  const std::shared_ptr<FakeLog> log = std::make_shared<FakeLog>();

 private:
  std::optional<shell::App> app_;
};

}  // namespace quillmar::testing
