// The log file on Windows: its place under the local application-data folder, and the file
// system beneath it (append, sharing, folders), and standard output without a handle.
#include <windows.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "logging/line_formatter.h"
#include "logging/log_setup.h"
#include "logging/log_target.h"
#include "platform/log_env.h"
#include "platform/user_folders.h"
#include "win32_test_support.h"

namespace quillmar::win32_testing {
namespace {

using platform::AppendFile;
using platform::IoStatus;

// Records where the logger creates its folder and opens its file, and touches no disk.
class RecordingEnv final : public platform::LogEnv {
 public:
  std::vector<std::string> created;
  std::vector<std::string> opened;

  Result<std::unique_ptr<AppendFile>> open_for_append(const std::string& path) override {
    opened.push_back(path);
    return std::unique_ptr<AppendFile>(std::make_unique<MemoryFile>());
  }
  bool exists(const std::string&) override { return false; }
  Result<std::optional<platform::FileId>> file_id(const std::string&) override { return std::optional<platform::FileId>(); }
  Result<void> remove_file(const std::string&) override { return ok(); }
  Result<void> create_directories(const std::string& path) override {
    created.push_back(path);
    return ok();
  }
  std::chrono::system_clock::time_point now() override { return {}; }
  std::chrono::steady_clock::time_point monotonic_now() override { return {}; }
  IoStatus write_stdout(std::string_view bytes) override { return IoStatus{bytes.size(), 0}; }
  void write_stderr(std::string_view) override {}

 private:
  struct MemoryFile final : AppendFile {
    IoStatus write_some(std::string_view bytes) override { return IoStatus{bytes.size(), 0}; }
    Result<std::uint64_t> size() override { return std::uint64_t{0}; }
    Result<platform::FileId> id() override { return platform::FileId{}; }
    Result<bool> linked() override { return true; }
  };
};

std::string environment_variable(const wchar_t* name) {
  wchar_t value[32768];
  const DWORD length = ::GetEnvironmentVariableW(name, value, 32768);
  return length == 0 ? std::string() : platform::win32::utf8_from_utf16(std::wstring_view(value, length)).value();
}

TEST(Win32LogPath, IsQuillmarLogUnderTheLocalApplicationDataFolder) {
  auto folder = platform::local_app_data_folder();
  ASSERT_TRUE(folder.ok()) << folder.error().message;
  // The known folder is the one Windows also publishes as %LOCALAPPDATA%.
  EXPECT_EQ(folder.value(), environment_variable(L"LOCALAPPDATA"));
  ASSERT_GE(folder->size(), 3u);
  EXPECT_EQ(folder->substr(1, 2), ":\\") << folder.value();

  RecordingEnv env;
  auto logger = logging::build_logger(logging::LogSettings{}, "com.qe.quillmar", "Quillmar",
                                      [] { return platform::local_app_data_folder(); }, env);
  ASSERT_TRUE(logger.ok()) << logger.error().message;
  EXPECT_EQ(env.created, std::vector<std::string>{folder.value() + "\\com.qe.quillmar\\logs"});
  EXPECT_EQ(env.opened, std::vector<std::string>{folder.value() + "\\com.qe.quillmar\\logs\\Quillmar.log"});
}

TEST(Win32LogPath, AFolderThatEndsInASeparatorGetsNoSecondOne) {
  struct Case {
    const char* folder;
    const char* path;
  };
  const Case cases[] = {
      {"C:\\Users\\q\\AppData\\Local", "C:\\Users\\q\\AppData\\Local\\com.qe.quillmar\\logs\\Quillmar.log"},
      {"C:\\Users\\q\\AppData\\Local\\", "C:\\Users\\q\\AppData\\Local\\com.qe.quillmar\\logs\\Quillmar.log"},
      {"D:/Profiles/q/", "D:/Profiles/q/com.qe.quillmar\\logs\\Quillmar.log"},
      {"\\\\server\\profiles\\q", "\\\\server\\profiles\\q\\com.qe.quillmar\\logs\\Quillmar.log"},
  };
  for (const auto& c : cases) {
    RecordingEnv env;
    auto logger = logging::build_logger(logging::LogSettings{}, "com.qe.quillmar", "Quillmar",
                                        [&c]() -> Result<std::string> { return std::string(c.folder); }, env);
    ASSERT_TRUE(logger.ok()) << logger.error().message;
    EXPECT_EQ(env.opened, std::vector<std::string>{c.path}) << c.folder;
  }
}

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

TEST(Win32LogEnv, CreatesEveryMissingFolderAndAcceptsOnesThatExist) {
  TempFolder scratch(L" \u00e4\u00f6\u00fc");
  platform::LogEnv& env = platform::system_log_env();
  const fs::path deep = scratch.path() / L"Daten \u65e5\u672c" / L"com.qe.quillmar" / L"logs";
  ASSERT_TRUE(env.create_directories(utf8(deep)).ok());
  EXPECT_TRUE(fs::is_directory(deep));
  EXPECT_TRUE(env.exists(utf8(deep)));
  EXPECT_TRUE(env.create_directories(utf8(deep)).ok()) << "a folder that exists is no error";
  EXPECT_TRUE(env.create_directories(utf8(scratch.path()) + "/mixed/separators\\work").ok());
  EXPECT_TRUE(fs::is_directory(scratch.path() / L"mixed" / L"separators" / L"work"));

  std::ofstream(scratch.path() / L"plain-file") << "x";
  auto below_a_file = env.create_directories(utf8(scratch.path() / L"plain-file" / L"logs"));
  EXPECT_FALSE(below_a_file.ok());
}

TEST(Win32LogEnv, TheFileIsAppendedToAndSharesReadWriteAndDelete) {
  TempFolder scratch;
  platform::LogEnv& env = platform::system_log_env();
  const fs::path path = scratch.path() / L"Quillmar.log";
  auto file = env.open_for_append(utf8(path));
  ASSERT_TRUE(file.ok()) << file.error().message;
  ASSERT_EQ((*file)->write_some("one\n").bytes, 4u);

  // Another process may read and write the file while the launcher has it open...
  HANDLE other = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE) << platform::win32::last_error_text();
  platform::OwnedHandle other_owned(other);
  ASSERT_NE(::SetFilePointer(other, 0, nullptr, FILE_END), INVALID_SET_FILE_POINTER);
  DWORD written = 0;
  ASSERT_TRUE(::WriteFile(other, "zz", 2, &written, nullptr));
  // ...and the launcher's next line still lands at the end, after the other writer's bytes.
  ASSERT_EQ((*file)->write_some("two\n").bytes, 4u);
  EXPECT_EQ(read_all(path), "one\nzztwo\n");
  auto size = (*file)->size();
  ASSERT_TRUE(size.ok());
  EXPECT_EQ(size.value(), 10u);

  // ...and delete it.
  other_owned.reset();
  EXPECT_TRUE(::DeleteFileW(path.c_str())) << platform::win32::last_error_text();
}

// The log path is a name someone else put there: a second name of another file (a hard link), a
// symbolic link, a folder. The log is never appended to what it leads to: opening fails with the
// log's own error, and the file it names keeps its bytes.
TEST(Win32LogEnv, ALinkAtTheLogPathIsNotFollowed) {
  TempFolder scratch;
  platform::LogEnv& env = platform::system_log_env();
  const fs::path target = scratch.path() / L"users-own-file.txt";
  { std::ofstream(target, std::ios::binary) << "the user's own"; }
  auto target_text = [&] {
    std::ifstream in(target, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };

  const fs::path hard = scratch.path() / L"hard" / L"Quillmar.log";
  fs::create_directories(hard.parent_path());
  ASSERT_TRUE(::CreateHardLinkW(hard.c_str(), target.c_str(), nullptr)) << ::GetLastError();
  auto opened = env.open_for_append(utf8(hard));
  ASSERT_FALSE(opened) << "the log opened the file a hard link names";
  EXPECT_NE(opened.error().message.find("hard link"), std::string::npos) << opened.error().message;

  const fs::path folder = scratch.path() / L"folder" / L"Quillmar.log";
  fs::create_directories(folder);
  EXPECT_FALSE(env.open_for_append(utf8(folder))) << "a folder opened as the log";

  const fs::path soft = scratch.path() / L"soft" / L"Quillmar.log";
  fs::create_directories(soft.parent_path());
  // Windows makes a symbolic link only with developer mode or as an administrator; Wine 8 makes
  // one it reports as no reparse point at all (docs/windows.md).
  const bool linked = ::CreateSymbolicLinkW(soft.c_str(), target.c_str(), 0) != FALSE;
  const DWORD attributes = ::GetFileAttributesW(soft.c_str());
  if (linked && attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    EXPECT_FALSE(env.open_for_append(utf8(soft))) << "the log followed a symbolic link";
  } else {
    std::cout << "[ NOTE     ] no symbolic link that the system reports as one could be made here\n";
  }
  EXPECT_EQ(target_text(), "the user's own");
}

TEST(Win32LogEnv, RemovingAndOpeningReportTheSystemError) {
  TempFolder scratch;
  platform::LogEnv& env = platform::system_log_env();
  auto removed = env.remove_file(utf8(scratch.path() / L"absent.log"));
  ASSERT_FALSE(removed.ok());
  EXPECT_NE(removed.error().message.find("(os error 2)"), std::string::npos) << removed.error().message;
  auto opened = env.open_for_append(utf8(scratch.path() / L"absent-folder" / L"Quillmar.log"));
  ASSERT_FALSE(opened.ok());
  EXPECT_NE(opened.error().message.find("(os error 3)"), std::string::npos) << opened.error().message;
  EXPECT_FALSE(env.exists(utf8(scratch.path() / L"absent.log")));
}

// Puts a standard-output handle in place for the test's duration.
class StandardOutputReplaced {
 public:
  explicit StandardOutputReplaced(HANDLE replacement) : saved_(::GetStdHandle(STD_OUTPUT_HANDLE)) {
    ::SetStdHandle(STD_OUTPUT_HANDLE, replacement);
  }
  StandardOutputReplaced(const StandardOutputReplaced&) = delete;
  StandardOutputReplaced& operator=(const StandardOutputReplaced&) = delete;
  ~StandardOutputReplaced() { ::SetStdHandle(STD_OUTPUT_HANDLE, saved_); }

 private:
  HANDLE saved_;
};

TEST(Win32LogEnv, WithoutAStandardOutputHandleLinesGoNowhereWithoutError) {
  platform::LogEnv& env = platform::system_log_env();
  logging::StdoutTarget target(env);
  const logging::LogLine line("[2024-03-07][14:02:09][t][INFO] m\n");
  for (HANDLE none : {static_cast<HANDLE>(nullptr), INVALID_HANDLE_VALUE}) {
    StandardOutputReplaced replaced(none);
    EXPECT_EQ(env.write_stdout(line.bytes()).error, EBADF);
    EXPECT_TRUE(target.write(line).ok());
  }
}

TEST(Win32LogEnv, AStandardOutputPipeWithoutReaderCountsAsWritten) {
  HANDLE read_end = nullptr, write_end = nullptr;
  ASSERT_TRUE(::CreatePipe(&read_end, &write_end, nullptr, 0));
  platform::OwnedHandle owned_write(write_end);
  ::CloseHandle(read_end);
  platform::LogEnv& env = platform::system_log_env();
  logging::StdoutTarget target(env);
  StandardOutputReplaced replaced(write_end);
  EXPECT_EQ(env.write_stdout("x\n").error, EPIPE);
  EXPECT_TRUE(target.write(logging::LogLine("x\n")).ok());
}

TEST(Win32LogEnv, AStandardOutputPipeGetsTheLineBytesUnchanged) {
  HANDLE read_end = nullptr, write_end = nullptr;
  ASSERT_TRUE(::CreatePipe(&read_end, &write_end, nullptr, 0));
  platform::OwnedHandle owned_read(read_end), owned_write(write_end);
  platform::LogEnv& env = platform::system_log_env();
  logging::StdoutTarget target(env);
  {
    StandardOutputReplaced replaced(write_end);
    ASSERT_TRUE(target.write(logging::LogLine("[x][INFO] caf\u00e9\n")).ok());
  }
  char buffer[64];
  DWORD got = 0;
  ASSERT_TRUE(::ReadFile(read_end, buffer, sizeof buffer, &got, nullptr));
  // A line feed only, no carriage return, and UTF-8 as it came.
  EXPECT_EQ(std::string(buffer, got), "[x][INFO] caf\u00e9\n");
}

}  // namespace
}  // namespace quillmar::win32_testing
