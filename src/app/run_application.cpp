#include "app/run_application.h"

#include "app/startup.h"
#include "platform/thread.h"

namespace quillmar::app {

void run_application() {
  run_application_with(StartupEnv{
      &platform::run_on_thread_with_stack,
      [] { return settings::build_app_settings(); },
      &shell::make_platform_backend,
  });
}

}  // namespace quillmar::app
