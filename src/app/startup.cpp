#include "app/startup.h"

#include <optional>
#include <string>

#include "app/facilities/log_facility.h"
#include "app/facilities/shell_facility.h"
#include "app/server.h"
#include "app/web_process.h"
#include "platform/signals.h"
#include "shell/app.h"

namespace quillmar::app {

// Start-up, in the order it happens (registering comes first but runs nothing):
//  1. the standard streams are made safe to write;
//  2. the facilities, the window-event listeners (the server stopped on close, a web process's
//     end and another program on the server's port logged), the port check and the setup step
//     are registered with the assembly;
//  3. the settings are built on their own thread (SETTINGS_STACK_SIZE), or the process ends (101);
//  4. Assembly::build (shell/app.cpp): the toolkit connects to the display (create_event_loop),
//     the bridge key is drawn and the web view's page connection made, then every facility is
//     initialized: the registered ones in order, `log` (sets up the process-wide logger) and
//     `shell`, then the shell's own (app, event, image, menu, path, resources, webview, window);
//  5. App::run runs the event loop; on its first idle turn the shell creates the window `main`
//     (which shows the start-up page: the server's address waits for the hand-over and for the
//     port check that every navigation there waits for) and then runs the setup step,
//     launch_server, which starts lan-server and the readiness probe (server.cpp);
//  6. the loop ends once the last window has gone, and the process ends (0).
// A failure in 4 or 5 ends the process through fail_startup (1). Every end goes through
// shell::end_process.
void run_application_with(StartupEnv env) {
  // Standard output may be a pipe whose reader goes away, which must not end the launcher; the
  // start-up messages on standard error are meant byte for byte.
  platform::prepare_standard_streams();

  // The server's processes, as launch_server starts them, and the one check of who holds its port
  // that the window's documents and the readiness probe share.
  auto server = std::make_shared<ServerProcesses>();
  shell::PortCheck check_port = server_port_check(server);

  shell::Assembly assembly;
  assembly.facility(make_log_facility())
      .facility(make_shell_facility())
      .on_window_event(&stop_server_on_close)
      .on_window_event(&log_web_process_gone)
      .on_window_event(&log_page_responsiveness)
      .on_window_event(&log_foreign_server)
      .port_check(check_port)
      .setup([server, check_port](shell::AppHandle& app) { return launch_server(app, *server, check_port); });

  std::optional<Result<settings::AppSettings>> built;
  auto thread = env.run_settings_thread(SETTINGS_STACK_SIZE, [&] { built.emplace(env.build_settings()); });
  if (!thread) shell::fail_startup("unable to create thread with 8MiB stack", &thread.error());
  if (!built || !built->ok()) {
    shell::end_process(SETTINGS_FAILURE_STATUS,
                       "the compiled settings failed while they were being created: " +
                           (built ? built->error().message : std::string("no settings were produced")));
  }

  auto app = std::move(assembly).build(std::move(*built).value(), env.make_backend());
  if (!app) shell::fail_startup("error while running application", &app.error());
  app->run();
  shell::end_process(0);
}

}  // namespace quillmar::app
