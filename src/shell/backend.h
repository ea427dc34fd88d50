// Backend: what the shell needs from a platform's windowing toolkit.
//
// Every method but wake() is called on the UI thread only. The backend reports each window's
// events to the WindowEventSink it was given, on the UI thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "settings/app_settings.h"
#include "shell/window_event.h"

namespace quillmar::shell {

class WindowEventSink {
 public:
  virtual ~WindowEventSink() = default;
  virtual void on_window_event(const std::string& label, const WindowEvent& event) = 0;
};

// One native window with its web view. Destroyed by the shell after the backend reported the
// window's Destroyed event, or when creating it failed half-way.
class NativeWindow {
 public:
  virtual ~NativeWindow() = default;
  virtual void evaluate_script(std::string_view script) = 0;
  virtual void show() = 0;
};

struct WindowCreateRequest {
  const settings::WindowSettings& window;
  const settings::AppSettings& app;
  std::string start_url;
  const std::vector<std::string>& page_scripts;
};

class Backend {
 public:
  virtual ~Backend() = default;

  // Creates the event loop (connects to the display). Called once, before anything else.
  virtual Result<void> create_event_loop() = 0;

  virtual Result<std::unique_ptr<NativeWindow>> create_window(const WindowCreateRequest& request,
                                                              WindowEventSink& sink) = 0;

  // Runs the event loop until quit(). `on_ready` runs once, on the loop's first idle turn.
  virtual void run(std::function<void()> on_ready) = 0;
  virtual void quit() = 0;

  // Thread-safe: has `callback(data)` run on the UI thread on a later turn of the loop.
  virtual void wake(void (*callback)(void*), void* data) = 0;
};

// The backend of the platform the program is built for.
std::unique_ptr<Backend> make_platform_backend();

}  // namespace quillmar::shell
