#include "platform/ui_language.h"

#include <windows.h>

#include <cstdio>

#include "platform/win32/utf16.h"

namespace quillmar::platform {

Result<std::string> locale_name_of_language_id(std::uint16_t language_id) {
  wchar_t name[UI_LANGUAGE_BUFFER_SIZE];
  const int length =
      ::LCIDToLocaleName(MAKELCID(language_id, SORT_DEFAULT), name, UI_LANGUAGE_BUFFER_SIZE, LOCALE_ALLOW_NEUTRAL_NAMES);
  if (length <= 0) {
    char id[8];
    std::snprintf(id, sizeof id, "0x%04X", static_cast<unsigned>(language_id));
    return make_error(std::string("no locale name for the language identifier ") + id + ": " +
                      win32::last_error_text());
  }
  // The length counts the terminating null.
  return win32::utf8_from_utf16(std::wstring_view(name, static_cast<std::size_t>(length - 1)));
}

Result<std::string> user_ui_language() { return locale_name_of_language_id(::GetUserDefaultUILanguage()); }

}  // namespace quillmar::platform
