// Where the WebView2 runtime keeps the web view's profile (cookies, cache, storage).
//
// The runtime's own default is a folder beside the executable ("<exe>.WebView2"). Where that
// can't be written, as under Program Files, creating the environment would fail and the program
// could not start; the profile then goes to the user's local application data instead.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace quillmar::backend::win32 {

struct DataFolderPlaces {
  std::optional<std::filesystem::path> executable;        // the launcher's own path
  std::optional<std::filesystem::path> local_app_data;    // the user's local application data
  std::function<bool(const std::filesystem::path&)> can_write;  // creates the folder if need be
};

// `given` when the settings name a folder; empty for the runtime's default; else the per-user
// folder <local application data>/<identifier>/WebView2.
std::filesystem::path choose_user_data_folder(const std::string& given, const std::string& identifier,
                                              const DataFolderPlaces& places);

// The real places of this process.
DataFolderPlaces this_process_places();

}  // namespace quillmar::backend::win32
