// LogDispatcher: the process-wide logger — one level filter, one formatter, several targets.
//
// A record that passes the filter is formatted once, on the emitting thread and before any
// target's lock is taken, with one timestamp from the environment's clock; the same line then
// goes to every target in order. A target that fails is reported on standard error as
//
//   Error performing logging.
//   <tab>attempted to log: <the line>
//   <tab>record: <describe_record(record)>
//   <tab>logging error: <the target's error>
//
// with no line feed after the last line; the remaining targets still get the line.
//
// Thread safety: log() may be called from any thread; the targets serialise their own output.
// The target list is fixed at construction.
#pragma once

#include <memory>
#include <vector>

#include "logging/log.h"
#include "logging/log_target.h"
#include "platform/log_env.h"

namespace quillmar::logging {

class LogDispatcher final : public Logger {
 public:
  // `env` supplies the clock and standard error and must outlive the dispatcher.
  LogDispatcher(Level level_filter, std::vector<std::unique_ptr<LogTarget>> targets, platform::LogEnv& env);

  void log(const LogRecord& record) override;

 private:
  void report_failure(const LogLine& line, const LogRecord& record, const Error& error);

  const Level level_filter_;
  const std::vector<std::unique_ptr<LogTarget>> targets_;
  platform::LogEnv& env_;
};

}  // namespace quillmar::logging
