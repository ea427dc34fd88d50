// The user's interface language as a locale name ("de-DE"): the language the web view's own
// texts (context menu, built-in error pages) appear in.
//
// Windows: the user's default UI language identifier (GetUserDefaultUILanguage) converted to its
// locale name with neutral names allowed (LCIDToLocaleName with LOCALE_ALLOW_NEUTRAL_NAMES), into
// a buffer of UI_LANGUAGE_BUFFER_SIZE characters: "de-DE", or "de" for a language identifier
// without a region.
//
// POSIX: the first of LANGUAGE (its first non-empty entry; the variable is a colon-separated
// list), LC_ALL, LC_MESSAGES and LANG that is set and not empty, in the order in which gettext and
// GLib look for the message language, turned into a locale name. The language code is lower-cased,
// a region (two letters, upper-cased, or three digits) is joined with "-", and the code set and
// modifier are dropped: "de_DE.UTF-8" → "de-DE", "pt_BR" → "pt-BR", "sr_RS@latin" → "sr-RS",
// "fr" → "fr", "es_419" → "es-419". The C locale ("C", "POSIX", "C.UTF-8") names no language, so
// it is an error, like no variable at all or a value that is no locale name; whoever asked then
// leaves the web view on its own default language.
//
// Thread safety: reads the process environment, which nothing in the launcher changes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace quillmar::platform {

inline constexpr int UI_LANGUAGE_BUFFER_SIZE = 32;

Result<std::string> user_ui_language();

#ifdef _WIN32
// The locale name of a Windows language identifier (a LANGID such as 0x0407), neutral names
// allowed; an error for an identifier that Windows has no locale for.
Result<std::string> locale_name_of_language_id(std::uint16_t language_id);
#else
// The value of an environment variable, or nullopt when it is unset.
using VariableLookup = std::function<std::optional<std::string>(const char* name)>;

Result<std::string> user_ui_language(const VariableLookup& variable);

// One POSIX locale value ("de_DE.UTF-8") as a locale name ("de-DE"), by the rules above.
Result<std::string> locale_name_from_posix(std::string_view value);
#endif

}  // namespace quillmar::platform
