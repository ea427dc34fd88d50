// Setting up the process-wide logger: standard output, then the log file in the per-user log
// folder <local app data>/<identifier>/logs/<base name>.log.
//
// The settings are compiled in. Set-up runs once, on the main thread, while the application is
// built; every failure (no per-user folder, a log folder that can't be created, a file that can't
// be opened, a failing first rotation, a logger installed already) is returned as an error whose
// text begins with "logging facility: ".
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "logging/log.h"
#include "logging/log_dispatcher.h"
#include "platform/log_env.h"
#include "platform/result.h"
#include "platform/user_folders.h"

namespace quillmar::logging {

// Decimal, not 40 KiB.
inline constexpr std::uint64_t MAX_LOG_FILE_SIZE = 40000;
// While the log file can't be written its records wait in memory up to this many bytes; records
// beyond it are left out of the file (and said so on standard error).
inline constexpr std::size_t MAX_PENDING_LOG_BYTES = 1024 * 1024;

struct LogSettings {
  Level level_filter = Level::Trace;
  std::uint64_t max_file_size = MAX_LOG_FILE_SIZE;
  std::size_t max_pending_bytes = MAX_PENDING_LOG_BYTES;
  // The log-folder target's own file name; none means the package name.
  std::optional<std::string> file_name;
};

// `base_name` with its extension set to "log": whatever follows the last dot is replaced, a name
// without a dot gains ".log".
std::string with_log_extension(std::string_view base_name);

// Prepares every target and puts them behind a dispatcher, without installing it.
Result<std::unique_ptr<LogDispatcher>> build_logger(const LogSettings& settings, std::string_view identifier,
                                                    std::string_view package_name,
                                                    const platform::UserFolderLookup& user_data_folder,
                                                    platform::LogEnv& env);

// build_logger, then installs the result as the process-wide logger and lets every level pass.
Result<void> set_up_logging(const LogSettings& settings, std::string_view identifier, std::string_view package_name,
                            const platform::UserFolderLookup& user_data_folder, platform::LogEnv& env);

}  // namespace quillmar::logging
