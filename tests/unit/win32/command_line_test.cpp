// A child's command line: one string that Windows' own splitting turns back into the arguments.
#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/win32/command_line.h"
#include "platform/win32/utf16.h"

namespace quillmar::platform::win32 {
namespace {

std::vector<std::wstring> split_by_windows(const std::wstring& line) {
  int count = 0;
  LPWSTR* words = ::CommandLineToArgvW(line.c_str(), &count);
  std::vector<std::wstring> result;
  if (words == nullptr) return result;
  for (int i = 0; i < count; ++i) result.emplace_back(words[i]);
  ::LocalFree(words);
  return result;
}

struct Case {
  std::vector<std::wstring> arguments;
  std::wstring line;
};

TEST(Win32CommandLine, QuotesOnlyWhatNeedsItAndEscapesByTheRuntimeRules) {
  const Case cases[] = {
      {{L"C:\\q\\lan-server.exe"}, L"\"C:\\q\\lan-server.exe\""},
      {{L"C:\\Program Files\\q.exe", L"plain"}, L"\"C:\\Program Files\\q.exe\" plain"},
      {{L"q.exe", L"two words"}, L"\"q.exe\" \"two words\""},
      {{L"q.exe", L""}, L"\"q.exe\" \"\""},
      {{L"q.exe", L"a\"b"}, L"\"q.exe\" \"a\\\"b\""},
      // Backslashes are literal unless a quote follows them.
      {{L"q.exe", L"C:\\dir\\"}, L"\"q.exe\" C:\\dir\\"},
      {{L"q.exe", L"C:\\my dir\\"}, L"\"q.exe\" \"C:\\my dir\\\\\""},
      {{L"q.exe", L"a\\\"b"}, L"\"q.exe\" \"a\\\\\\\"b\""},
      {{L"q.exe", L"tab\there"}, L"\"q.exe\" \"tab\there\""},
  };
  for (const auto& c : cases) {
    const std::wstring line = command_line(c.arguments);
    EXPECT_EQ(line, c.line);
    EXPECT_EQ(split_by_windows(line), c.arguments) << utf8_from_utf16(line).value();
  }
}

TEST(Win32CommandLine, EveryArgumentComesBackFromWindowsSplitting) {
  const std::vector<std::wstring> arguments = {
      L"C:\\Users\\J\u00f6rg\\lan-server.exe", L"\\\\", L"\\\"", L"\"\"", L" ", L"a b\\\\ c\\", L"\u65e5\u672c \"x\"",
      L"--flag=\"value with spaces\"",
  };
  EXPECT_EQ(split_by_windows(command_line(arguments)), arguments);
}

TEST(Win32Utf16, ConvertsStrictlyBothWays) {
  EXPECT_EQ(utf16_from_utf8("J\u00f6rg \u65e5\u672c \U0001F600").value(), L"J\u00f6rg \u65e5\u672c \U0001F600");
  EXPECT_EQ(utf8_from_utf16(L"J\u00f6rg \u65e5\u672c \U0001F600").value(), "J\u00f6rg \u65e5\u672c \U0001F600");
  EXPECT_EQ(utf16_from_utf8("").value(), L"");
  EXPECT_EQ(utf8_from_utf16(L"").value(), "");
  EXPECT_FALSE(utf16_from_utf8("bad \xff byte").ok());
  EXPECT_FALSE(utf16_from_utf8("cut \xe6\x97").ok());
  const wchar_t lone_surrogate[] = {L'a', static_cast<wchar_t>(0xD800), L'b', 0};
  EXPECT_FALSE(utf8_from_utf16(lone_surrogate).ok());
}

TEST(Win32ErrorText, NamesTheSystemMessageAndTheCode) {
  const std::string text = error_text(ERROR_FILE_NOT_FOUND);
  EXPECT_GT(text.size(), std::string(" (os error 2)").size());
  EXPECT_EQ(text.substr(text.size() - 13), " (os error 2)") << text;
  EXPECT_EQ(text.find('\n'), std::string::npos) << text;
  EXPECT_EQ(text.find('\r'), std::string::npos) << text;
}

}  // namespace
}  // namespace quillmar::platform::win32
