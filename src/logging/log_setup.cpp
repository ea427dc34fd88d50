/*
 * Builds the process-wide logger and installs it. build_logger puts standard output first and the
 * rotating log file second, at <user data folder>/<identifier>/logs/<name>.log, creating the
 * folder when it is missing. It then wraps both in a LogDispatcher that shares `env`.
 * set_up_logging installs that dispatcher and only then sets the global level.
 */
#include "logging/log_setup.h"

#include <utility>
#include <vector>

#include "logging/rotating_log_file.h"

namespace quillmar::logging {
namespace {

Error setup_error(std::string cause) { return make_error("logging facility: " + std::move(cause)); }

// Adds a separator only when `folder` doesn't already end in one, so "/a/" and "b" give "/a/b". An
// empty folder gives "/b" on POSIX.
std::string join(std::string folder, std::string_view name) {
  if (folder.empty() || (folder.back() != platform::PATH_SEPARATOR && folder.back() != '/')) {
    folder += platform::PATH_SEPARATOR;
  }
  folder += name;
  return folder;
}

}  // namespace

// rfind returns npos for a name without a dot, so substr keeps it whole: "app" becomes "app.log"
// and "app.v2.cfg" becomes "app.v2.log".
std::string with_log_extension(std::string_view base_name) {
  std::string name(base_name.substr(0, base_name.rfind('.')));
  return name + ".log";
}

Result<std::unique_ptr<LogDispatcher>> build_logger(const LogSettings& settings, std::string_view identifier,
                                                    std::string_view package_name,
                                                    const platform::UserFolderLookup& user_data_folder,
                                                    platform::LogEnv& env) {
  std::vector<std::unique_ptr<LogTarget>> targets;
  targets.push_back(std::make_unique<StdoutTarget>(env));

  auto data_folder = user_data_folder();
  if (!data_folder) return setup_error(data_folder.error().message);
  const std::string folder = join(join(data_folder.value(), identifier), "logs");
  // create_directories also makes any missing parent folders.
  if (!env.exists(folder)) {
    if (auto created = env.create_directories(folder); !created) {
      return setup_error("can't create the log folder " + folder + ": " + created.error().message);
    }
  }
  // Without a configured file name the package name is used, so "quillmar-lan" becomes
  // "quillmar-lan.log".
  const std::string path = join(folder, with_log_extension(settings.file_name.value_or(std::string(package_name))));
  auto file = RotatingLogFile::open(env, path, settings.max_file_size, settings.max_pending_bytes);
  if (!file) return setup_error(file.error().message);
  targets.push_back(std::move(file.value()));

  return std::make_unique<LogDispatcher>(settings.level_filter, std::move(targets), env);
}

Result<void> set_up_logging(const LogSettings& settings, std::string_view identifier, std::string_view package_name,
                            const platform::UserFolderLookup& user_data_folder, platform::LogEnv& env) {
  auto logger = build_logger(settings, identifier, package_name, user_data_folder, env);
  if (!logger) return logger.error();
  if (auto installed = install_logger(std::move(logger.value())); !installed) {
    return setup_error(installed.error().message);
  }
  // The global level is set only once installation has succeeded.
  set_max_level(settings.level_filter);
  return ok();
}

}  // namespace quillmar::logging
