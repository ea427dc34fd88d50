#include "app/server.h"

#include <thread>

#include "logging/log.h"
#include "platform/net.h"
#include "platform/port_owners.h"
#include "platform/thread.h"

namespace quillmar::app {
namespace {

Error startup_error(std::string_view message, const Error& cause) {
  return make_error(std::string(message) + ": " + cause.message);
}

// The requests' results only say whether they could be handed to the UI thread, and nothing is
// done about a refusal.
void hand_over_and_show(const shell::AppHandle& app) {
  auto window = app.get_window(settings::MAIN_WINDOW_LABEL);
  if (!window) return;
  (void)window->eval(NAVIGATION_SCRIPT);
  (void)window->show();
}

// The notice is the shell's to keep showing, whatever becomes of the page.
void give_up_and_show(const shell::AppHandle& app) {
  const auto waited = std::chrono::duration_cast<std::chrono::seconds>(PROBE_INTERVAL * PROBE_RETRY_LIMIT);
  logging::log(logging::Level::Error, SERVER_LOG_TARGET,
               std::string(SERVER_NAME) + " did not accept connections on " + PROBE_ADDRESS + " within " +
                   std::to_string(waited.count()) + " seconds; the window shows the failure notice");
  auto window = app.get_window(settings::MAIN_WINDOW_LABEL);
  if (!window) return;
  (void)window->show_failure_notice(FAILURE_PAGE_SCRIPT);
  (void)window->show();
}

}  // namespace

ProbeEnv system_probe_env(shell::PortCheck check_port) {
  return ProbeEnv{
      [] { return platform::tcp_connect_and_close(PROBE_ADDRESS); },
      [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); },
      std::move(check_port),
  };
}

void run_readiness_probe(shell::AppHandle app, const ProbeEnv& env) {
  for (unsigned failures = 0;; ++failures) {
    if (env.connect()) {
      const shell::PortVerdict verdict = env.check_port ? env.check_port() : shell::PortVerdict{shell::PortHolder::Ours, ""};
      if (verdict.holder == shell::PortHolder::Ours) {
        hand_over_and_show(app);
        return;
      }
      if (verdict.holder == shell::PortHolder::Foreign) {
        if (auto window = app.get_window(settings::MAIN_WINDOW_LABEL)) {
          (void)window->show_port_notice(verdict);
          (void)window->show();
        }
        return;
      }
      // Vacant: whatever accepted has gone again; the attempt failed like any other.
    }
    if (failures >= PROBE_RETRY_LIMIT) {
      give_up_and_show(app);
      return;
    }
    env.sleep(PROBE_INTERVAL);
  }
}

Result<void> launch_server(shell::AppHandle& app, ServerProcesses& server, shell::PortCheck check_port) {
  auto resource_dir = app.resource_dir();
  if (!resource_dir) return startup_error("failed to get resource directory", resource_dir.error());

  auto command = process::companion_command(SERVER_NAME);
  if (!command) return startup_error("lan-server sidecar not found", command.error());
  command->current_dir(*resource_dir / SERVER_WORKDIR_NAME);
  command->own_group = true;
  // The setup step runs on the UI thread, the main thread, which lives as long as the launcher: the
  // system kills the server when the launcher ends, by any path, whether the server reads the end
  // of its input or not.
  command->end_with_spawning_thread = true;
  // A server that starts another process and lets its first one go stays among the launcher's
  // descendants, so that its port is still seen to be the server's. Where the system refuses, such
  // a server's port is judged another program's: the window says so, and nothing is granted.
  (void)platform::adopt_orphans();

  auto spawned = process::spawn(std::move(command).value());
  if (!spawned) return startup_error("failed to start lan-server sidecar", spawned.error());
  auto [events, child] = std::move(spawned).value();
  server.started(child.pid(), child.group());

  app.manage<ServerChildSlot>(std::move(child));

  auto started = platform::spawn_detached([probe_app = app, check_port = std::move(check_port)] {
    run_readiness_probe(probe_app, system_probe_env(check_port));
  });
  if (!started) return startup_error("failed to spawn thread", started.error());

  // Nobody listens to the server's output: dropping the receiver discards every event while the
  // facility goes on draining the pipes.
  { auto unread = std::move(events); }
  return ok();
}

void log_foreign_server(const shell::Window& window, const shell::WindowEvent& event) {
  if (event.kind != shell::WindowEventKind::ForeignServer) return;
  logging::log(logging::Level::Error, SERVER_LOG_TARGET,
               event.notice + ". The window " + window.label() + " shows a notice instead of its page.");
}

void stop_server_on_close(const shell::Window& window, const shell::WindowEvent& event) {
  if (event.kind != shell::WindowEventKind::CloseRequested && event.kind != shell::WindowEventKind::CreationFailed) {
    return;
  }
  // The registry's lock is held for the lookup only and released before the slot's is taken. A
  // window whose web view failed before the setup step ran has no server to stop.
  auto* slot = window.app().state_registry().try_get<ServerChildSlot>();
  if (slot == nullptr) return;
  std::lock_guard lock(slot->mutex);
  if (auto child = std::exchange(slot->child, std::nullopt)) {
    (void)ServerChild::kill(std::move(*child));
  }
}

}  // namespace quillmar::app
