/*
 * Picks the first set, non-empty variable among LANGUAGE, LC_ALL, LC_MESSAGES and LANG, using only
 * LANGUAGE's first non-empty entry. It then converts that POSIX locale value into a hyphenated,
 * case-folded locale name. The variable lookup is passed in so the selection can run on supplied
 * values, and the no-argument form reads the real environment.
 */
#include "platform/ui_language.h"

#include <cstdlib>

namespace quillmar::platform {
namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool all_of(std::string_view text, bool (*test)(char)) {
  for (char c : text) {
    if (!test(c)) return false;
  }
  return true;
}

std::optional<std::string> real_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// LANGUAGE lists languages by preference; an empty entry stands for nothing.
std::string first_entry(const std::string& list) {
  std::size_t begin = 0;
  while (begin < list.size()) {
    std::size_t end = list.find(':', begin);
    if (end == std::string::npos) end = list.size();
    if (end > begin) return list.substr(begin, end - begin);
    begin = end + 1;
  }
  return {};
}

}  // namespace

Result<std::string> locale_name_from_posix(std::string_view value) {
  // Keeps the untouched input for the error message, since value is cut down next.
  const std::string_view whole = value;
  // language[_territory][.codeset][@modifier]
  value = value.substr(0, value.find_first_of(".@"));
  // Checked after the cut, so "C.UTF-8" also counts as the C locale.
  if (value == "C" || value == "POSIX") return make_error("the C locale names no language");
  const std::size_t underscore = value.find('_');
  const std::string_view language = value.substr(0, underscore);
  const std::string_view region = underscore == std::string_view::npos ? std::string_view() : value.substr(underscore + 1);

  // The language must be 2 to 8 ASCII letters. When an underscore is present, the region must be
  // two letters or three digits, so "de_" with an empty region fails.
  const bool language_ok = language.size() >= 2 && language.size() <= 8 && all_of(language, is_ascii_letter);
  const bool region_ok = underscore == std::string_view::npos ||
                         (region.size() == 2 && all_of(region, is_ascii_letter)) ||
                         (region.size() == 3 && all_of(region, is_ascii_digit));
  if (!language_ok || !region_ok) return make_error("\"" + std::string(whole) + "\" is not a locale name");

  std::string name;
  for (char c : language) name.push_back(lower(c));
  if (!region.empty()) {
    name.push_back('-');
    for (char c : region) name.push_back(upper(c));
  }
  return name;
}

Result<std::string> user_ui_language(const VariableLookup& variable) {
  for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
    std::optional<std::string> value = variable(name);
    if (!value || value->empty()) continue;
    const std::string chosen = std::string_view(name) == "LANGUAGE" ? first_entry(*value) : *value;
    // A LANGUAGE made only of colons yields no entry and falls through to LC_ALL.
    if (chosen.empty()) continue;
    auto locale = locale_name_from_posix(chosen);
    // A set but malformed value stops the search instead of trying the later variables, and the
    // error names the variable.
    if (!locale) return make_error(std::string(name) + ": " + locale.error().message);
    return locale;
  }
  return make_error("none of LANGUAGE, LC_ALL, LC_MESSAGES and LANG names a language");
}

Result<std::string> user_ui_language() { return user_ui_language(real_variable); }

}  // namespace quillmar::platform
