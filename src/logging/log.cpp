#include "logging/log.h"

#include <atomic>
#include <mutex>

namespace quillmar::logging {
namespace {

// Installed once and kept until the process ends: records may still arrive from background
// threads while the process exits, so the logger is never destroyed.
std::atomic<Logger*> g_logger{nullptr};
std::atomic<std::uint8_t> g_max_level{0};  // 0: nothing passes before a logger is installed
std::mutex g_install_mutex;

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  return "TRACE";
}

Result<void> install_logger(std::unique_ptr<Logger> logger) {
  std::lock_guard lock(g_install_mutex);
  if (g_logger.load(std::memory_order_acquire) != nullptr) {
    return make_error("a process-wide logger is already installed");
  }
  g_logger.store(logger.release(), std::memory_order_release);
  return ok();
}

void set_max_level(Level level) { g_max_level.store(static_cast<std::uint8_t>(level), std::memory_order_relaxed); }

bool enabled(Level level) {
  return static_cast<std::uint8_t>(level) <= g_max_level.load(std::memory_order_relaxed);
}

void emit(const LogRecord& record) {
  if (!enabled(record.level)) return;
  if (Logger* logger = g_logger.load(std::memory_order_acquire)) logger->log(record);
}

}  // namespace quillmar::logging
