/*
 * Picks the folder for the web view's profile: the folder the settings name, else empty (the
 * runtime's default) when a write probe beside the executable succeeds, else a per-user folder
 * under local application data.
 */
#include "backend/win32/webview2_data_folder.h"

#include <windows.h>

#include "platform/exe_path.h"
#include "platform/known_folders.h"
#include "platform/win32/utf16.h"

namespace quillmar::backend::win32 {

namespace fs = std::filesystem;

fs::path choose_user_data_folder(const std::string& given, const std::string& identifier,
                                 const DataFolderPlaces& places) {
  if (!given.empty()) return fs::path(platform::win32::utf16_or_empty(given));
  if (places.executable) {
    const fs::path beside = places.executable->parent_path() / (places.executable->filename().wstring() + L".WebView2");
    // Empty leaves the runtime to use its default, e.g. C:\App\quill.exe gives
    // C:\App\quill.exe.WebView2.
    if (places.can_write(beside)) return {};
  }
  // With no per-user place either, the runtime's default is still tried.
  if (!places.local_app_data) return {};
  return *places.local_app_data / platform::win32::utf16_or_empty(identifier) / L"WebView2";
}

DataFolderPlaces this_process_places() {
  DataFolderPlaces places;
  if (auto exe = platform::current_exe()) places.executable = *exe;
  places.local_app_data = platform::known_folder(platform::KnownFolder::LocalData);
  places.can_write = [](const fs::path& folder) {
    std::error_code error;
    // A failed creation is not checked here: the probe file below then cannot be opened either.
    fs::create_directories(folder, error);
    const fs::path probe = folder / L".quillmar-write-probe";
    HANDLE file = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    CloseHandle(file);
    return true;
  };
  return places;
}

}  // namespace quillmar::backend::win32
