// The companion server's supervision: its launch, the readiness probe and its shutdown.
//
// launch_server is the application's setup step: it starts lan-server beside the executable in the
// `_up_` folder, keeps its handle in the ServerChildSlot and starts the readiness probe, which hands
// the window over to the server once its port accepts connections. stop_server_on_close kills the
// server on the first close request of any window, or when a window's web view could not be made
// (start-up then fails).
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>

#include "app/server_port.h"
#include "platform/result.h"
#include "process/command.h"
#include "shell/app.h"

namespace quillmar::app {

inline constexpr const char* SERVER_NAME = "lan-server";
inline constexpr const char* SERVER_WORKDIR_NAME = "_up_";
// The log records about the server itself.
inline constexpr const char* SERVER_LOG_TARGET = "quillmar::server";

inline constexpr const char* PROBE_ADDRESS = "127.0.0.1:8787";
inline constexpr unsigned PROBE_RETRY_LIMIT = 60;
inline constexpr std::chrono::milliseconds PROBE_INTERVAL{500};
inline constexpr const char* NAVIGATION_SCRIPT = "window.location.replace('http://localhost:8787/');";
inline constexpr const char* FAILURE_PAGE_SCRIPT =
    "document.body.innerHTML = '<div style=\"font-family:Arial;padding:40px;text-align:center;\">"
    "<h1>Quillmar server failed to start</h1></div>';";

using ServerChild = process::CommandChild;

// Holds the server's handle from the launch until the first close request; never refilled.
struct ServerChildSlot {
  explicit ServerChildSlot(ServerChild child) : child(std::move(child)) {}
  std::mutex mutex;
  std::optional<ServerChild> child;
};

// What the probe needs from the system; replaced in tests.
struct ProbeEnv {
  std::function<Result<void>()> connect;
  std::function<void(std::chrono::milliseconds)> sleep;
  // Who holds the port once a connection got through (server_port.h); null: anyone that accepts
  // is the server.
  shell::PortCheck check_port;
};
ProbeEnv system_probe_env(shell::PortCheck check_port);

// The probe thread's body: holds `app` until it ends. A connection that gets through hands the
// window over when the port is the server's; when another program holds it the window shows the
// notice that names it instead, and the probe ends; when nothing listens by the time it looks, the
// attempt counts as failed. After the last failed attempt the window shows the failure notice,
// which the shell keeps showing (shell::Window::show_failure_notice).
void run_readiness_probe(shell::AppHandle app, const ProbeEnv& env);

// Starts lan-server in a group of its own (so that `server` and the port check know its processes),
// after making the launcher the adopter of its descendants' orphans, and the probe with
// `check_port`. On failure the error reads as one of the fixed start-up messages, ": " and the
// cause; the shell then ends the process with it.
Result<void> launch_server(shell::AppHandle& app, ServerProcesses& server, shell::PortCheck check_port);

void stop_server_on_close(const shell::Window& window, const shell::WindowEvent& event);

// A window-event listener: logs a ForeignServer event at ERROR, with the notice that names the holder.
void log_foreign_server(const shell::Window& window, const shell::WindowEvent& event);

}  // namespace quillmar::app
