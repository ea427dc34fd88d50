// The `log` facility: sets up the process-wide logger when the application is built, and answers
// the page-facing operation `log`.
//
// `log` takes {level: 1..5 (1 TRACE, 2 DEBUG, 3 INFO, 4 WARN, 5 ERROR), message: string,
// location?: string, file?: string, line?: uint32, keyValues?: {string: string}}; JSON null counts
// as absent for the optional fields. The record's target is "webview", or "webview:" followed by
// the location. The record goes to the process-wide logger (whose level filter applies) and the
// operation returns JSON null.
#pragma once

#include <functional>
#include <memory>

#include <nlohmann/json.hpp>

#include "logging/log.h"
#include "platform/result.h"
#include "settings/app_settings.h"
#include "shell/facility.h"

namespace quillmar::app {

std::unique_ptr<shell::Facility> make_log_facility();

// The record a page's `log` call asks for, or why its arguments are refused.
Result<logging::LogRecord> record_from_page_args(const nlohmann::json& args);

// What the facility does, replaceable so the facility can be exercised without touching the
// process-wide logger.
struct LogFacilityEnv {
  std::function<Result<void>(const settings::AppSettings&)> set_up;
  std::function<void(const logging::LogRecord&)> emit;
};
std::unique_ptr<shell::Facility> make_log_facility(LogFacilityEnv env);

}  // namespace quillmar::app
