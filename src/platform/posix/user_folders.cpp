/*
 * Resolves the XDG data home: an absolute XDG_DATA_HOME wins. Otherwise it uses an absolute HOME,
 * or else the home folder from the user database, with /.local/share appended. Environment and
 * account reads come through UserEnv, and the no-argument form binds the real getenv and
 * getpwuid_r lookups.
 */
#include "platform/user_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace quillmar::platform {
namespace {

bool is_absolute(const std::optional<std::string>& path) { return path && !path->empty() && path->front() == '/'; }

// Stops at one character, so "/" stays "/" instead of becoming an empty string.
std::string without_trailing_slashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::optional<std::string> real_variable(const char* name) {
  // Read once at start-up on the main thread; nothing in the launcher sets variables.
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> real_account_home() {
  long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf may report no limit (-1), and 16384 bytes is then the starting size.
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  // ERANGE means the buffer was too small. The buffer doubles until it reaches 1 MiB, and then the
  // lookup gives up.
  while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
    if (buffer.size() >= (1u << 20)) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
  if (found == nullptr || found->pw_dir == nullptr) return std::nullopt;
  return std::string(found->pw_dir);
}

}  // namespace

Result<std::string> local_app_data_folder(const UserEnv& env) {
  std::optional<std::string> data_home = env.variable("XDG_DATA_HOME");
  if (is_absolute(data_home)) return without_trailing_slashes(*data_home);

  std::optional<std::string> home = env.variable("HOME");
  if (!is_absolute(home)) home = env.account_home();
  if (!is_absolute(home)) {
    return make_error(
        "the per-user data folder can't be determined: neither XDG_DATA_HOME nor HOME names an "
        "absolute folder, and the user account records no home folder");
  }
  std::string base = without_trailing_slashes(*home);
  // A root home would otherwise give "//.local/share"; clearing it gives "/.local/share".
  if (base == "/") base.clear();
  return base + "/.local/share";
}

Result<std::string> local_app_data_folder() { return local_app_data_folder(UserEnv{real_variable, real_account_home}); }

}  // namespace quillmar::platform
