// The XDG view of the well-known folders (base directories and user-dirs), read through GLib.
//
// LocalData and Data are the launcher's own per-user data folder (user_folders.h), the one the
// log file lies under, so that a page resolving the log folder gets the folder the logger writes.
#include "platform/known_folders.h"

#include <glib.h>

#include "platform/user_folders.h"

namespace quillmar::platform {
namespace {

// The XDG rules make a relative value as good as an unset one.
std::optional<std::filesystem::path> absolute(const char* value) {
  if (value == nullptr || *value == '\0') return std::nullopt;
  std::filesystem::path path(value);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

std::optional<std::filesystem::path> special(GUserDirectory directory) {
  return absolute(g_get_user_special_dir(directory));
}

std::optional<std::filesystem::path> data_home() {
  auto folder = local_app_data_folder();
  if (!folder) return std::nullopt;
  return absolute(folder->c_str());
}

}  // namespace

std::optional<std::filesystem::path> known_folder(KnownFolder folder) {
  switch (folder) {
    case KnownFolder::Audio:
      return special(G_USER_DIRECTORY_MUSIC);
    case KnownFolder::Cache:
      return absolute(g_get_user_cache_dir());
    case KnownFolder::Config:
      return absolute(g_get_user_config_dir());
    case KnownFolder::Data:
    case KnownFolder::LocalData:
      return data_home();
    case KnownFolder::Desktop:
      return special(G_USER_DIRECTORY_DESKTOP);
    case KnownFolder::Document:
      return special(G_USER_DIRECTORY_DOCUMENTS);
    case KnownFolder::Download:
      return special(G_USER_DIRECTORY_DOWNLOAD);
    case KnownFolder::Executable: {
      if (auto bin_home = absolute(g_getenv("XDG_BIN_HOME"))) return bin_home;
      auto home = absolute(g_get_home_dir());
      if (!home) return std::nullopt;
      return *home / ".local" / "bin";
    }
    case KnownFolder::Font: {
      auto data = data_home();
      if (!data) return std::nullopt;
      return *data / "fonts";
    }
    case KnownFolder::Home:
      return absolute(g_get_home_dir());
    case KnownFolder::Picture:
      return special(G_USER_DIRECTORY_PICTURES);
    case KnownFolder::Public:
      return special(G_USER_DIRECTORY_PUBLIC_SHARE);
    case KnownFolder::Runtime:
      // Not g_get_user_runtime_dir(): without XDG_RUNTIME_DIR it answers with the cache folder,
      // which has neither the lifetime nor the permissions the runtime folder promises.
      return absolute(g_getenv("XDG_RUNTIME_DIR"));
    case KnownFolder::Template:
      return special(G_USER_DIRECTORY_TEMPLATES);
    case KnownFolder::Temp:
      return absolute(g_get_tmp_dir());
    case KnownFolder::Video:
      return special(G_USER_DIRECTORY_VIDEOS);
  }
  return std::nullopt;
}

}  // namespace quillmar::platform
