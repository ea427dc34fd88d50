// The per-user folders the launcher writes to.
//
// On Linux the per-user local application-data folder is the XDG data home: $XDG_DATA_HOME when
// it is set to an absolute path (a relative value is ignored, as the XDG base-directory rules
// require), else $HOME/.local/share, with the account's home folder from the user database
// standing in for an unset or relative $HOME. When none of these yields an absolute path the
// folder "can't be determined" and the lookup fails.
//
// On Windows it is the known folder FOLDERID_LocalAppData (SHGetKnownFolderPath), which needs no
// environment of ours.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/result.h"

namespace quillmar::platform {

#ifndef _WIN32
// What the lookup reads from the process, so tests can supply their own values.
struct UserEnv {
  // The value of an environment variable, or nullopt when it is unset.
  std::function<std::optional<std::string>(const char* name)> variable;
  // The home folder recorded for the current user's account, or nullopt.
  std::function<std::optional<std::string>()> account_home;
};
#endif

// The lookup as the logger takes it: the folder, or why it can't be determined.
using UserFolderLookup = std::function<Result<std::string>()>;

#ifndef _WIN32
Result<std::string> local_app_data_folder(const UserEnv& env);
#endif

// The same, reading the real environment and user database (on Windows: the known folder).
Result<std::string> local_app_data_folder();

}  // namespace quillmar::platform
