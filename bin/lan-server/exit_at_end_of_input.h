// How a companion server ends with the launcher that started it, whatever way the launcher ends.
//
// The launcher keeps the write end of the server's standard input open and never writes to it.
// When the launcher ends, cleanly or not (a crash, SIGKILL, the OOM killer, a task manager), the
// system closes that end, and reading standard input reports its end. What does arrive is read and
// thrown away, so no byte ends the server and a writer never waits on a full pipe; only the end of
// the input or a failed read does. lan-server and the test fixtures that stand in for it share
// this header; it needs nothing but the C++ library and the system's own headers.
#pragma once

#ifdef _WIN32
#include <windows.h>
#else
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#endif

#include <cstdlib>
#include <functional>
#include <system_error>
#include <thread>
#include <utility>

namespace quillmar::companion {

namespace detail {

// Blocks until standard input ends or can't be read, discarding what it brings.
inline void read_input_to_its_end() {
  char buffer[4096];
#ifdef _WIN32
  const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  // A pipe reports its end as a failed read (ERROR_BROKEN_PIPE), and a read of no bytes from it is
  // a writer's empty write; from a file or a console a read of no bytes is the end.
  const bool pipe = ::GetFileType(input) == FILE_TYPE_PIPE;
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(input, buffer, sizeof buffer, &got, nullptr)) return;
    if (got == 0 && !pipe) return;
  }
#else
  for (;;) {
    const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (got > 0) continue;
    if (got == 0) return;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // An input someone made non-blocking: wait until it has something, or its end.
      pollfd readable{STDIN_FILENO, POLLIN, 0};
      if (::poll(&readable, 1, -1) >= 0 || errno == EINTR) continue;
    }
    return;
  }
#endif
}

}  // namespace detail

// Starts a thread that waits for the end of standard input, then runs `at_end` (which may be
// empty) and ends the process at once with status 0: the server keeps nothing worth saving, and
// the listening sockets close with it. False when the thread cannot be started.
inline bool exit_at_end_of_input(std::function<void()> at_end) {
  try {
    std::thread([at_end = std::move(at_end)] {
      detail::read_input_to_its_end();
      if (at_end) at_end();
      std::_Exit(0);
    }).detach();
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

}  // namespace quillmar::companion
