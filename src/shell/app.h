// The window shell: the assembly of an application, the built application and its handles.
//
// Assembly collects facilities (initialized in registration order), window-event listeners and
// the one setup step. build() turns it into an App; App::run() runs the event loop on the calling
// thread, which is the UI thread from then on. When the loop first reports that it is ready the
// shell creates every window the settings mark for creation, then runs the setup step.
//
// AppHandle is a cheap, clonable reference to the application's shared parts that may move to any
// thread; while one is held those parts stay alive. Window is such a handle for one window: its
// requests are posted to the UI thread and carried out there in posting order.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "settings/app_settings.h"
#include "shell/backend.h"
#include "shell/document_trust.h"
#include "shell/event_bus.h"
#include "shell/facility.h"
#include "shell/resource_table.h"
#include "shell/state_registry.h"
#include "shell/window_event.h"

namespace quillmar::shell {

namespace detail {
struct AppCore;
struct WindowEntry;
}  // namespace detail

class AppHandle;

class Window {
 public:
  Window(std::shared_ptr<detail::AppCore> core, std::shared_ptr<detail::WindowEntry> entry);

  const std::string& label() const;
  AppHandle app() const;

  // Requests to the UI thread. The result only says whether the request could be handed over.
  Result<void> eval(std::string script) const;
  // Runs `script` in one document of the window, if it is still there.
  Result<void> deliver(DocumentId document, std::string script) const;
  Result<void> show() const;
  // Another program holds the server's port: the window shows the notice that names it, in place
  // of its page, and its listeners hear a ForeignServer event (unless it shows that notice
  // already, with nothing of the server's since).
  Result<void> show_port_notice(PortVerdict verdict) const;
  // The window's server is given up for good: `script`, which replaces what the page shows with
  // the failure notice, runs in the window's top document, and the window shows that notice from
  // then on. A page it loses to an ended web process comes back as the start-up page with the
  // notice (startup_page_with_script), never as the start address: nothing would answer there.
  Result<void> show_failure_notice(std::string script) const;

  // UI thread only: the native window, or null once it is gone.
  NativeWindow* native() const;

 private:
  std::shared_ptr<detail::AppCore> core_;
  std::shared_ptr<detail::WindowEntry> entry_;
};

class AppHandle {
 public:
  explicit AppHandle(std::shared_ptr<detail::AppCore> core);

  const settings::AppSettings& settings() const;
  StateRegistry& state_registry() const;

  template <class T, class... Args>
  bool manage(Args&&... args) const {
    return state_registry().manage<T>(std::forward<Args>(args)...);
  }
  template <class T>
  T& state() const {
    return state_registry().get<T>();
  }

  // A live window by label, or nullopt.
  std::optional<Window> get_window(std::string_view label) const;

  // The folder the application's resources lie in: the executable's folder.
  Result<std::filesystem::path> resource_dir() const;

  // Runs `task` on the UI thread, after every request posted before it.
  Result<void> post(std::function<void()> task) const;

  // Every live window, in label order.
  std::vector<Window> windows() const;

  // Delivers an event to the pages listening for it (see EventBus); `to` restricts it to the
  // window or web view with that label.
  void emit(std::string_view event, const nlohmann::json& payload, const std::optional<std::string>& to) const;

  // UI thread only.
  Backend& backend() const;
  EventBus& events() const;
  ResourceTable& resources() const;

 private:
  std::shared_ptr<detail::AppCore> core_;
};

using WindowEventListener = std::function<void(const Window&, const WindowEvent&)>;
using SetupStep = std::function<Result<void>(AppHandle&)>;
using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

// The one way the launcher's process ends: standard output is flushed, `stderr_line` (if any) goes
// to standard error as one line, and the process exits with `status` at once. Other threads
// (toolkit, child-process readers, the probe) are still running, so no static destructor runs.
[[noreturn]] void end_process(int status, std::string_view stderr_line = {});

// The title of the dialog that says why the program cannot start (Backend::show_startup_failure).
inline constexpr const char* STARTUP_FAILURE_TITLE = "Error";

// What a failed start says, on standard error and in its dialog alike: the message and, where
// there is one, ": " and the error's description.
std::string startup_failure_text(std::string_view message, const Error* error = nullptr);

// How start-up failures end the process: startup_failure_text goes to standard error at once; once
// the window system is up (Assembly::build made the event loop, and the loop has not ended), the
// backend shows it too and the process waits for the user's OK. Then it ends with status 1. UI
// thread only.
[[noreturn]] void fail_startup(std::string_view message, const Error* error = nullptr);

class App {
 public:
  App(App&&) noexcept;
  ~App();

  AppHandle handle() const;

  // Runs the event loop until the application quits. A window that can't be created or a failing
  // setup step ends the process (fail_startup).
  void run();

 private:
  friend class Assembly;
  explicit App(std::shared_ptr<detail::AppCore> core);
  std::shared_ptr<detail::AppCore> core_;
};

class Assembly {
 public:
  Assembly& facility(std::unique_ptr<Facility> facility);
  Assembly& on_window_event(WindowEventListener listener);
  Assembly& setup(SetupStep step);
  // The shell's clock (how often a window's page was loaded again); the steady clock unless set.
  Assembly& clock(SteadyClock now);
  // Who holds the local server's port (DocumentTrust); unless set, a document's origin alone
  // decides whether it is local content.
  Assembly& port_check(PortCheck check);

  // Creates the event loop, then initializes the facilities in registration order.
  Result<App> build(settings::AppSettings settings, std::unique_ptr<Backend> backend) &&;

 private:
  std::vector<std::unique_ptr<Facility>> facilities_;
  std::vector<WindowEventListener> listeners_;
  SetupStep setup_;
  SteadyClock clock_;
  PortCheck port_check_;
};

}  // namespace quillmar::shell
