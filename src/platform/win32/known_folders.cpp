// The Windows view of the well-known folders: the known folders of the shell
// (SHGetKnownFolderPath) and the temporary folder (GetTempPathW). Windows has no per-user folder
// for programs, fonts or run-time files, so those are nullopt.
//
// LocalData is the folder the log file lies under (user_folders.h); Data and Config are the
// roaming application-data folder, Cache the local one, as Windows programs usually keep them.
#include "platform/known_folders.h"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <string>

namespace quillmar::platform {
namespace {

std::optional<std::filesystem::path> shell_folder(REFKNOWNFOLDERID id) {
  PWSTR folder = nullptr;
  const HRESULT result = ::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &folder);
  struct Freed {
    PWSTR text;
    ~Freed() { ::CoTaskMemFree(text); }
  } freed{folder};
  if (FAILED(result) || folder == nullptr) return std::nullopt;
  std::filesystem::path path(folder);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

std::optional<std::filesystem::path> temp_folder() {
  std::wstring buffer(MAX_PATH + 1, L'\0');
  const DWORD length = ::GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
  if (length == 0 || length > buffer.size()) return std::nullopt;
  buffer.resize(length);
  std::filesystem::path path(buffer);
  if (!path.is_absolute()) return std::nullopt;
  // GetTempPathW answers with a trailing separator; no other folder here has one.
  return path.has_filename() ? path : path.parent_path();
}

}  // namespace

std::optional<std::filesystem::path> known_folder(KnownFolder folder) {
  switch (folder) {
    case KnownFolder::Audio:
      return shell_folder(FOLDERID_Music);
    case KnownFolder::Cache:
    case KnownFolder::LocalData:
      return shell_folder(FOLDERID_LocalAppData);
    case KnownFolder::Config:
    case KnownFolder::Data:
      return shell_folder(FOLDERID_RoamingAppData);
    case KnownFolder::Desktop:
      return shell_folder(FOLDERID_Desktop);
    case KnownFolder::Document:
      return shell_folder(FOLDERID_Documents);
    case KnownFolder::Download:
      return shell_folder(FOLDERID_Downloads);
    case KnownFolder::Home:
      return shell_folder(FOLDERID_Profile);
    case KnownFolder::Picture:
      return shell_folder(FOLDERID_Pictures);
    case KnownFolder::Public:
      return shell_folder(FOLDERID_Public);
    case KnownFolder::Template:
      return shell_folder(FOLDERID_Templates);
    case KnownFolder::Temp:
      return temp_folder();
    case KnownFolder::Video:
      return shell_folder(FOLDERID_Videos);
    case KnownFolder::Executable:
    case KnownFolder::Font:
    case KnownFolder::Runtime:
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace quillmar::platform
