// Threads with a chosen stack size.
#pragma once

#include <cstddef>
#include <functional>

#include "platform/result.h"

namespace quillmar::platform {

// Runs `body` on a new thread whose stack is `stack_size` bytes and waits for it to end.
// Fails only when the thread cannot be created.
Result<void> run_on_thread_with_stack(std::size_t stack_size, std::function<void()> body);

// Starts `body` on a new detached thread with the default stack size.
Result<void> spawn_detached(std::function<void()> body);

}  // namespace quillmar::platform
