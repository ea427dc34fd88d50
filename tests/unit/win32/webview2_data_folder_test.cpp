#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "backend/win32/webview2_data_folder.h"

namespace quillmar::backend::win32 {
namespace {

namespace fs = std::filesystem;

TEST(WebViewDataFolder, TheRuntimesDefaultWhereItCanWriteElseTheUsersOwnFolder) {
  struct Case {
    const char* name;
    std::string given;
    bool beside_writable;
    bool has_local_app_data;
    fs::path expected;
  };
  const fs::path exe = L"C:\\Program Files\\Quillmar\\quillmar.exe";
  const fs::path local = L"C:\\users\\ana\\AppData\\Local";
  const Case cases[] = {
      {"a writable installation keeps the runtime's default", "", true, true, fs::path()},
      {"a read-only installation moves the profile to the user", "", false, true,
       local / L"com.qe.quillmar" / L"WebView2"},
      {"without a user folder the runtime decides", "", false, false, fs::path()},
      {"a folder the settings name is taken as it is", "D:\\profile", false, true, fs::path(L"D:\\profile")},
  };
  for (const auto& c : cases) {
    std::vector<fs::path> asked;
    DataFolderPlaces places{exe, c.has_local_app_data ? std::optional<fs::path>(local) : std::nullopt,
                            [&](const fs::path& folder) {
                              asked.push_back(folder);
                              return c.beside_writable;
                            }};
    EXPECT_EQ(choose_user_data_folder(c.given, "com.qe.quillmar", places), c.expected) << c.name;
    if (c.given.empty()) {
      EXPECT_EQ(asked, std::vector<fs::path>{exe.parent_path() / L"quillmar.exe.WebView2"}) << c.name;
    }
  }
}

// The real check: a folder it can write is writable, one under a read-only file is not, and the
// probe leaves nothing behind.
TEST(WebViewDataFolder, TheWriteCheckTriesTheFolderItself) {
  const fs::path root = fs::temp_directory_path() / L"quillmar-data-folder-test";
  fs::remove_all(root);
  fs::create_directories(root);
  const auto places = this_process_places();
  EXPECT_TRUE(places.can_write(root / L"beside"));
  EXPECT_TRUE(fs::is_empty(root / L"beside")) << "the probe file stayed";
  std::ofstream(root / L"file") << "not a folder";
  EXPECT_FALSE(places.can_write(root / L"file" / L"below"));
  fs::remove_all(root);
}

}  // namespace
}  // namespace quillmar::backend::win32
