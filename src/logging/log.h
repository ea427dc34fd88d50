// The process-wide log: records, levels and the entry every component emits through.
//
// Emitting is safe from any thread. Before a logger is installed records go nowhere.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace quillmar::logging {

// ERROR is the most severe, TRACE the least.
enum class Level : std::uint8_t { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

std::string_view level_name(Level level);

struct LogRecord {
  Level level = Level::Info;
  std::string target;
  std::string message;
  std::optional<std::string> file;
  std::optional<std::uint32_t> line;
  std::map<std::string, std::string> key_values;
};

class Logger {
 public:
  virtual ~Logger() = default;
  virtual void log(const LogRecord& record) = 0;
};

// Installs the process-wide logger. Fails when one is installed already.
Result<void> install_logger(std::unique_ptr<Logger> logger);
void set_max_level(Level level);
bool enabled(Level level);

void emit(const LogRecord& record);

inline void log(Level level, std::string_view target, std::string message) {
  if (!enabled(level)) return;
  emit(LogRecord{level, std::string(target), std::move(message), std::nullopt, std::nullopt, {}});
}

}  // namespace quillmar::logging
