#include "logging/log_dispatcher.h"

#include <string>

namespace quillmar::logging {

LogDispatcher::LogDispatcher(Level level_filter, std::vector<std::unique_ptr<LogTarget>> targets,
                             platform::LogEnv& env)
    : level_filter_(level_filter), targets_(std::move(targets)), env_(env) {}

void LogDispatcher::log(const LogRecord& record) {
  if (static_cast<std::uint8_t>(record.level) > static_cast<std::uint8_t>(level_filter_)) return;
  const LogLine line = format_log_line(record, env_.now());
  for (const auto& target : targets_) {
    if (auto written = target->write(line); !written) report_failure(line, record, written.error());
  }
}

void LogDispatcher::report_failure(const LogLine& line, const LogRecord& record, const Error& error) {
  std::string report = "Error performing logging.\n\tattempted to log: ";
  report += line.text();
  report += "\n\trecord: ";
  report += describe_record(record);
  report += "\n\tlogging error: ";
  report += error.message;
  env_.write_stderr(report);
}

}  // namespace quillmar::logging
