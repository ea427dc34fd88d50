// Where the launcher looks for lan-server on Windows: beside its own executable, with ".exe".
#include <gtest/gtest.h>

#include "platform/exe_path.h"
#include "process/command.h"
#include "win32_test_support.h"

namespace quillmar::win32_testing {
namespace {

using process::Platform;

TEST(Win32CompanionPath, SitsBesideTheExecutableWithTheExeExtension) {
  struct Case {
    const wchar_t* exe;
    const char* name;
    const wchar_t* expected;
  };
  const Case cases[] = {
      {L"C:\\Program Files\\Quillmar\\quillmar.exe", "lan-server", L"C:\\Program Files\\Quillmar\\lan-server.exe"},
      {L"C:\\Quillmar\\deps\\quillmar.exe", "lan-server", L"C:\\Quillmar\\lan-server.exe"},
      {L"C:\\deps\\Quillmar\\quillmar.exe", "lan-server", L"C:\\deps\\Quillmar\\lan-server.exe"},
      // The folder name is compared exactly, like the extension.
      {L"C:\\Quillmar\\Deps\\quillmar.exe", "lan-server", L"C:\\Quillmar\\Deps\\lan-server.exe"},
      {L"C:\\Quillmar\\quillmar.exe", "lan-server.exe", L"C:\\Quillmar\\lan-server.exe"},
      {L"C:\\Quillmar\\quillmar.exe", "lan-server.EXE", L"C:\\Quillmar\\lan-server.EXE.exe"},
      {L"C:\\Quillmar\\quillmar.exe", "lan-server.ex", L"C:\\Quillmar\\lan-server.ex.exe"},
      {L"\\\\server\\share\\Quillmar\\quillmar.exe", "lan-server", L"\\\\server\\share\\Quillmar\\lan-server.exe"},
      {L"C:\\Users\\J\u00f6rg\\\u65e5\u672c\\quillmar.exe", "lan-server", L"C:\\Users\\J\u00f6rg\\\u65e5\u672c\\lan-server.exe"},
  };
  for (const auto& c : cases) {
    auto path = process::companion_path(c.exe, c.name, Platform::Windows);
    ASSERT_TRUE(path.ok()) << utf8(c.exe);
    EXPECT_EQ(path->native(), c.expected) << utf8(c.exe) << " + " << c.name;
  }
  EXPECT_FALSE(process::companion_path(L"quillmar.exe", "lan-server", Platform::Windows).ok());
  EXPECT_FALSE(process::companion_path(L"", "lan-server", Platform::Windows).ok());
}

TEST(Win32CompanionPath, TheLogShowsThePathAsTextOrNothingWhenItIsNotUnicode) {
  EXPECT_EQ(process::path_log_text(L"C:\\Users\\J\u00f6rg\\lan-server.exe"), "C:\\Users\\J\xc3\xb6rg\\lan-server.exe");
  const wchar_t lone_surrogate[] = {L'C', L':', L'\\', 0xD800, L'\\', L'l', L'.', L'e', L'x', L'e', 0};
  EXPECT_EQ(process::path_log_text(lone_surrogate), "");
}

TEST(Win32CompanionPath, TheSidecarCommandNamesLanServerExeBesideThisProgram) {
  auto command = process::companion_command("lan-server");
  ASSERT_TRUE(command.ok()) << command.error().message;
  const auto exe = platform::current_exe();
  ASSERT_TRUE(exe.ok());
  EXPECT_EQ(command->program, exe->parent_path() / L"lan-server.exe");
  EXPECT_TRUE(command->args.empty());
  EXPECT_FALSE(command->working_dir.has_value());
}

TEST(Win32ExePath, IsTheAbsolutePathOfThisTestProgram) {
  auto exe = platform::current_exe();
  ASSERT_TRUE(exe.ok()) << exe.error().message;
  EXPECT_TRUE(exe->is_absolute()) << utf8(*exe);
  EXPECT_EQ(exe->filename(), L"quillmar_unit_tests.exe");
  EXPECT_TRUE(fs::is_regular_file(*exe));
}

}  // namespace
}  // namespace quillmar::win32_testing
