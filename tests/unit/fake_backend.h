// FakeBackend: a Backend without a display, for driving the shell from unit tests.
//
// run() calls the ready callback, then the test's loop_body, and returns, which ends the loop; requests posted to the UI thread wait until the test
// calls run_pending(), which plays the role of the event loop's next turns. Every call the shell
// makes on a window is recorded in order.
#pragma once

#include <memory>
#include <mutex>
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

class FakeWindow final : public shell::NativeWindow {
 public:
  FakeWindow(std::string label, std::shared_ptr<FakeLog> log) : label_(std::move(label)), log_(std::move(log)) {}
  void evaluate_script(std::string_view script) override { log_->add("eval " + label_ + " " + std::string(script)); }
  void show() override { log_->add("show " + label_); }

 private:
  std::string label_;
  std::shared_ptr<FakeLog> log_;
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
    return std::unique_ptr<shell::NativeWindow>(std::make_unique<FakeWindow>(request.window.label, log_));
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

  std::function<void()> loop_body;
  bool fail_event_loop = false;
  bool fail_windows = false;

 private:
  std::shared_ptr<FakeLog> log_;
  shell::WindowEventSink* sink_ = nullptr;
  std::mutex mutex_;
  std::vector<std::pair<void (*)(void*), void*>> wakes_;
};

}  // namespace quillmar::testing
