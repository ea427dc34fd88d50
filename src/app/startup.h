// Start-up with its seams: what run_application does, with the settings thread, the settings and
// the backend replaceable by tests. The order of start-up is written out above
// run_application_with in startup.cpp.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include "platform/result.h"
#include "settings/app_settings.h"
#include "shell/backend.h"

namespace quillmar::app {

// The settings are built on a thread of their own with this stack rather than on the main thread,
// whose stack is only 1 MiB on Windows (the link's --stack in src/CMakeLists.txt): how deep their
// construction may go then never depends on the main thread's limit. The size is fixed by the
// product; a thread that can't get it ends start-up.
inline constexpr std::size_t SETTINGS_STACK_SIZE = 8 * 1024 * 1024;

// Exit status when the compiled settings fail while they are being created.
inline constexpr int SETTINGS_FAILURE_STATUS = 101;

// The parts of start-up that tests replace.
struct StartupEnv {
  std::function<Result<void>(std::size_t stack_size, std::function<void()> body)> run_settings_thread;
  std::function<Result<settings::AppSettings>()> build_settings;
  std::function<std::unique_ptr<shell::Backend>()> make_backend;
};

[[noreturn]] void run_application_with(StartupEnv env);

}  // namespace quillmar::app
