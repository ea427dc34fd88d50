#include "platform/win32/command_line.h"

namespace quillmar::platform::win32 {
namespace {

bool needs_quotes(const std::wstring& argument) {
  return argument.empty() || argument.find_first_of(L" \t\n\v\"") != std::wstring::npos;
}

void append_quoted(std::wstring& line, const std::wstring& argument) {
  if (!needs_quotes(argument)) {
    line += argument;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are literal unless a quote follows them: then each one is doubled, and the
    // quote itself is escaped.
    if (c == L'"') {
      line.append(backslashes * 2 + 1, L'\\');
    } else {
      line.append(backslashes, L'\\');
    }
    backslashes = 0;
    line += c;
  }
  // The closing quote must not be taken as escaped by trailing backslashes.
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

}  // namespace

std::wstring command_line(const std::vector<std::wstring>& arguments) {
  std::wstring line;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (i > 0) line += L' ';
    if (i == 0) {
      // The program name is split by simpler rules: quotes only group, backslashes are plain.
      // A file name can hold no quote, so quoting it whole is always right.
      line += L'"';
      line += arguments[0];
      line += L'"';
    } else {
      append_quoted(line, arguments[i]);
    }
  }
  return line;
}

}  // namespace quillmar::platform::win32
