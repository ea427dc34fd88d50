#include <cstdio>
#include <cstdlib>
#include <optional>

#include "app/run_application.h"
#include "app/server.h"
#include "app/web_process.h"
#include "logging/log_facility.h"
#include "platform/signals.h"
#include "process/process_facility.h"
#include "shell/app.h"

namespace quillmar::app {

void run_application_with(StartupEnv env) {
  // Standard output may be a pipe whose reader goes away, which must not end the launcher; the
  // start-up messages on standard error are meant byte for byte.
  platform::prepare_standard_streams();

  shell::Assembly assembly;
  assembly.facility(logging::make_log_facility())
      .facility(process::make_process_facility())
      .on_window_event(&stop_server_on_close)
      .on_window_event(&log_web_process_gone)
      .setup(&launch_server);

  std::optional<Result<settings::AppSettings>> built;
  auto thread = env.run_settings_thread(SETTINGS_STACK_SIZE, [&] { built.emplace(env.build_settings()); });
  if (!thread) shell::fail_startup("unable to create thread with 8MiB stack", &thread.error());
  if (!built || !built->ok()) {
    std::string line = "the compiled settings failed while they were being created: " +
                       (built ? built->error().message : std::string("no settings were produced")) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    std::_Exit(SETTINGS_FAILURE_STATUS);
  }

  auto app = std::move(assembly).build(std::move(*built).value(), env.make_backend());
  if (!app) shell::fail_startup("error while running application", &app.error());
  app->run();

  std::fflush(stdout);
  std::_Exit(0);
}

}  // namespace quillmar::app
