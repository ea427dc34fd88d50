// The one line format every log output shares, and the description of a record used when a
// record could not be written.
//
// A record becomes "[YYYY-MM-DD][hh:mm:ss][target][LEVEL] message" in UTC, whatever the
// process's time zone, with no colour codes and no padding of the level name. The target's and the
// message's control characters (0x00 to 0x1f and 0x7f) are escaped as describe_record escapes
// them ("\n", "\t", "\r", "\u{1b}"), so that one record is always one line, whatever a name that
// another process or a page chose holds; everything else stays as it is. The source file, line
// and key-values are not printed. Pure functions: safe from any thread.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "logging/log.h"

namespace quillmar::logging {

// One formatted record: the line followed by a single "\n", ready for any output.
class LogLine {
 public:
  explicit LogLine(std::string bytes_with_line_feed) : bytes_(std::move(bytes_with_line_feed)) {}

  // The line and its terminating line feed.
  std::string_view bytes() const { return bytes_; }
  // The line without its line feed.
  std::string_view text() const { return std::string_view(bytes_).substr(0, bytes_.size() - 1); }

 private:
  std::string bytes_;
};

LogLine format_log_line(const LogRecord& record, std::chrono::system_clock::time_point when);

// Every field of the record, strings quoted with control characters escaped, e.g.
// LogRecord { level: INFO, target: "webview", message: "ready", file: none, line: none,
// key_values: {} }.
std::string describe_record(const LogRecord& record);

}  // namespace quillmar::logging
