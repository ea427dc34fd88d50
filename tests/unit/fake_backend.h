// FakeBackend: a Backend without a display, for driving the shell from unit tests.
//
// run() calls the ready callback, then the test's loop_body, and returns, which ends the loop; requests posted to the UI thread wait until the test
// calls run_pending(), which plays the role of the event loop's next turns. Every call the shell
// makes on a window is recorded in order.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/backend.h"

namespace quillmar::testing {

struct FakeLog {
  std::mutex mutex;
  std::vector<std::string> calls;  // "create main http://...", "eval main <script>", "show main", "quit"
  void add(std::string call) {
    std::lock_guard lock(mutex);
    calls.push_back(std::move(call));
  }
  std::vector<std::string> snapshot() {
    std::lock_guard lock(mutex);
    return calls;
  }
};

// What the fake windows report from state(), by window label (absent: a default WindowState).
// Shared by the backend and its windows; tests set it on the UI thread, i.e. before run() or in
// loop_body.
struct FakeWindowStates {
  std::map<std::string, shell::WindowState, std::less<>> by_label;
};

class FakeWindow final : public shell::NativeWindow {
 public:
  FakeWindow(std::string label, std::shared_ptr<FakeLog> log,
             std::shared_ptr<FakeWindowStates> states = std::make_shared<FakeWindowStates>())
      : label_(std::move(label)), log_(std::move(log)), states_(std::move(states)) {}
  void evaluate_script(std::string_view script) override { log_->add("eval " + label_ + " " + std::string(script)); }
  void show() override { log_->add("show " + label_); }
  shell::WindowState state() const override {
    auto it = states_->by_label.find(label_);
    return it == states_->by_label.end() ? shell::WindowState{} : it->second;
  }
  void toggle_maximize() override {
    log_->add("toggle_maximize " + label_);
    auto& state = states_->by_label[label_];
    state.maximized = !state.maximized;
  }

 private:
  std::string label_;
  std::shared_ptr<FakeLog> log_;
  std::shared_ptr<FakeWindowStates> states_;
};

class FakeBackend final : public shell::Backend {
 public:
  explicit FakeBackend(std::shared_ptr<FakeLog> log) : log_(std::move(log)) {}

  Result<void> create_event_loop() override {
    if (fail_event_loop) return make_error("no display");
    return ok();
  }

  Result<std::unique_ptr<shell::NativeWindow>> create_window(const shell::WindowCreateRequest& request,
                                                             shell::WindowEventSink& sink) override {
    if (fail_windows) return make_error("window refused");
    sink_ = &sink;
    log_->add("create " + request.window.label + " " + request.start_url);
    return std::unique_ptr<shell::NativeWindow>(std::make_unique<FakeWindow>(request.window.label, log_, window_states));
  }

  // The loop: the ready callback, then whatever the test does while the loop "runs".
  void run(std::function<void()> on_ready) override {
    on_ready();
    if (loop_body) loop_body();
  }
  void quit() override { log_->add("quit"); }

  void wake(void (*callback)(void*), void* data) override {
    std::lock_guard lock(mutex_);
    wakes_.emplace_back(callback, data);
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

  void connect_pages(std::string key, shell::PageRequestSink& sink) override {
    page_key = std::move(key);
    page_sink = &sink;
  }
  // Hands a request to the shell the way the toolkit's page connection would.
  std::optional<shell::PageAnswer> send_page_request(const shell::PageRequest& request) {
    return page_sink->on_page_request(request);
  }

  Result<void> open_with_default_handler(std::string_view address) override {
    log_->add("open " + std::string(address));
    return ok();
  }

  std::vector<shell::MonitorInfo> monitors() override { return fake_monitors; }
  std::optional<shell::MonitorInfo> primary_monitor() override { return fake_primary_monitor; }
  shell::Point cursor_position() override { return fake_cursor; }

  std::function<void()> loop_body;
  bool fail_event_loop = false;
  bool fail_windows = false;

  // What the fake windows and screens report.
  std::shared_ptr<FakeWindowStates> window_states = std::make_shared<FakeWindowStates>();
  std::vector<shell::MonitorInfo> fake_monitors;
  std::optional<shell::MonitorInfo> fake_primary_monitor;
  shell::Point fake_cursor;

  // What connect_pages() was given.
  std::string page_key;
  shell::PageRequestSink* page_sink = nullptr;

 private:
  std::shared_ptr<FakeLog> log_;
  shell::WindowEventSink* sink_ = nullptr;
  std::mutex mutex_;
  std::vector<std::pair<void (*)(void*), void*>> wakes_;
};

}  // namespace quillmar::testing
