// The well-known folders on Windows.
#include <windows.h>

#include <gtest/gtest.h>

#include "platform/known_folders.h"
#include "platform/user_folders.h"
#include "win32_test_support.h"

namespace quillmar::win32_testing {
namespace {

using platform::KnownFolder;

fs::path environment_folder(const wchar_t* name) {
  wchar_t value[32768];
  const DWORD length = ::GetEnvironmentVariableW(name, value, 32768);
  return length == 0 ? fs::path() : fs::path(std::wstring(value, length));
}

TEST(Win32KnownFolders, AreTheShellsFoldersAndNoneWhereWindowsHasNone) {
  EXPECT_EQ(platform::known_folder(KnownFolder::LocalData), fs::path(platform::local_app_data_folder().value()));
  EXPECT_EQ(platform::known_folder(KnownFolder::Cache), environment_folder(L"LOCALAPPDATA"));
  EXPECT_EQ(platform::known_folder(KnownFolder::Data), environment_folder(L"APPDATA"));
  EXPECT_EQ(platform::known_folder(KnownFolder::Config), environment_folder(L"APPDATA"));
  EXPECT_EQ(platform::known_folder(KnownFolder::Home), environment_folder(L"USERPROFILE"));
  EXPECT_EQ(platform::known_folder(KnownFolder::Public), environment_folder(L"PUBLIC"));

  auto temp = platform::known_folder(KnownFolder::Temp);
  ASSERT_TRUE(temp.has_value());
  EXPECT_TRUE(temp->has_filename()) << "no trailing separator: " << utf8(*temp);
  // Windows takes the temporary folder from TMP, else from TEMP.
  const fs::path tmp = environment_folder(L"TMP");
  EXPECT_EQ(*temp, tmp.empty() ? environment_folder(L"TEMP") : tmp);

  for (KnownFolder none : {KnownFolder::Executable, KnownFolder::Font, KnownFolder::Runtime}) {
    EXPECT_FALSE(platform::known_folder(none).has_value()) << static_cast<int>(none);
  }
  for (KnownFolder some : {KnownFolder::Audio, KnownFolder::Desktop, KnownFolder::Document, KnownFolder::Download,
                           KnownFolder::Picture, KnownFolder::Template, KnownFolder::Video}) {
    auto folder = platform::known_folder(some);
    ASSERT_TRUE(folder.has_value()) << static_cast<int>(some);
    EXPECT_TRUE(folder->is_absolute()) << utf8(*folder);
  }
}

}  // namespace
}  // namespace quillmar::win32_testing
