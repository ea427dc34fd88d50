// The launcher's start-up: assembles the application from its facilities and compiled settings
// and runs the event loop. Never returns: the process ends when the loop ends.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include "platform/result.h"
#include "settings/app_settings.h"
#include "shell/backend.h"

namespace quillmar::app {

inline constexpr std::size_t SETTINGS_STACK_SIZE = 8 * 1024 * 1024;

// Exit status when the compiled settings fail while they are being created.
inline constexpr int SETTINGS_FAILURE_STATUS = 101;

[[noreturn]] void run_application();

// The parts of start-up that tests replace.
struct StartupEnv {
  std::function<Result<void>(std::size_t stack_size, std::function<void()> body)> run_settings_thread;
  std::function<Result<settings::AppSettings>()> build_settings;
  std::function<std::unique_ptr<shell::Backend>()> make_backend;
};

[[noreturn]] void run_application_with(StartupEnv env);

}  // namespace quillmar::app
