// LogTarget: one output of the logger, and the standard-output target.
//
// A target receives every line already formatted and writes it whole under its own lock, so lines
// from different threads never interleave within one target. A failure is returned, not
// reported: the dispatcher reports it and still hands the line to the other targets.
#pragma once

#include <mutex>

#include "logging/line_formatter.h"
#include "platform/log_env.h"
#include "platform/result.h"

namespace quillmar::logging {

class LogTarget {
 public:
  virtual ~LogTarget() = default;
  // Writes `line` (its text and line feed). Safe from any thread.
  virtual Result<void> write(const LogLine& line) = 0;
};

// The process's standard output, written unbuffered so nothing is left to flush at exit.
// A process without a standard output (the descriptor is closed or unusable for writing: EBADF,
// EINVAL) loses its lines silently: that is a normal way to run a GUI program, not an error. So
// does one whose standard output is a pipe nobody reads any more (EPIPE; the launcher ignores
// SIGPIPE, so such a write fails instead of ending the process).
class StdoutTarget final : public LogTarget {
 public:
  explicit StdoutTarget(platform::LogEnv& env) : env_(env) {}
  Result<void> write(const LogLine& line) override;

 private:
  platform::LogEnv& env_;
  std::mutex mutex_;
};

}  // namespace quillmar::logging
