// The user's interface language on Linux: the locale variables turned into a locale name.
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "platform/ui_language.h"

namespace quillmar::platform {
namespace {

// Each case runs locale_name_from_posix on a POSIX locale value and expects a dash-joined name.
// The language comes out lowercased and the region uppercased, as DE_de gives de-DE, and a region
// may be three digits, as in es_419.
TEST(PosixLocaleName, DropsCodeSetAndModifierAndJoinsTheRegionWithADash) {
  struct Case {
    const char* value;
    const char* name;
  };
  const Case cases[] = {
      {"de_DE.UTF-8", "de-DE"}, {"pt_BR", "pt-BR"},     {"sr_RS@latin", "sr-RS"}, {"fr", "fr"},
      {"en_US.ISO-8859-1", "en-US"}, {"es_419.UTF-8", "es-419"}, {"DE_de", "de-DE"}, {"ca_ES@valencia", "ca-ES"},
      {"ast_ES.UTF-8", "ast-ES"}, {"ja.eucJP", "ja"},
  };
  for (const auto& c : cases) {
    auto name = locale_name_from_posix(c.value);
    ASSERT_TRUE(name.ok()) << c.value << ": " << name.error().message;
    EXPECT_EQ(name.value(), c.name) << c.value;
  }
}

// Rejected: the C and POSIX locales with or without a code set, empty text, a one-letter language,
// regions of the wrong length or kind, a digit in the language, an already dashed name and
// path-like text.
TEST(PosixLocaleName, TheCLocaleAndWhatIsNoLocaleNameAreErrors) {
  for (const char* value : {"C", "POSIX", "C.UTF-8", "C.utf8", "", "d", "de_", "de_D", "de_DEU", "de_12", "1e_DE",
                            "de-DE", "../../etc"}) {
    EXPECT_FALSE(locale_name_from_posix(value).ok()) << '"' << value << '"';
  }
}

struct VariableCase {
  const char* name;
  std::map<std::string, std::string> variables;
  const char* expected;  // nullptr: an error
};

class UserUiLanguageTest : public testing::TestWithParam<VariableCase> {};

TEST_P(UserUiLanguageTest, TakesTheFirstVariableThatIsSetAndNotEmpty) {
  const VariableCase& c = GetParam();
  // The lookup reads only the case's map, so the test never depends on the real environment; a
  // variable missing from the map counts as unset.
  auto language = user_ui_language([&c](const char* name) -> std::optional<std::string> {
    auto found = c.variables.find(name);
    if (found == c.variables.end()) return std::nullopt;
    return found->second;
  });
  if (c.expected == nullptr) {
    EXPECT_FALSE(language.ok()) << language.value();
  } else {
    ASSERT_TRUE(language.ok()) << language.error().message;
    EXPECT_EQ(language.value(), c.expected);
  }
}

// The cases fix the order: LANGUAGE first, taking its first non-empty colon-separated entry, then
// LC_ALL, LC_MESSAGES and LANG. A C locale in the first variable that is set gives an error rather
// than falling through to LANG.
INSTANTIATE_TEST_SUITE_P(
    Cases, UserUiLanguageTest,
    testing::Values(
        VariableCase{"LanguageListFirst", {{"LANGUAGE", "de_AT:de:en"}, {"LC_ALL", "fr_FR.UTF-8"}}, "de-AT"},
        VariableCase{"EmptyEntriesOfTheListAreSkipped", {{"LANGUAGE", "::nl_BE:fr"}}, "nl-BE"},
        VariableCase{"AnEmptyListCountsAsUnset", {{"LANGUAGE", ""}, {"LC_ALL", "it_IT.UTF-8"}}, "it-IT"},
        VariableCase{"OnlySeparatorsCountAsUnset", {{"LANGUAGE", ":"}, {"LANG", "sv_SE.UTF-8"}}, "sv-SE"},
        VariableCase{"LcAllBeforeLcMessages", {{"LC_ALL", "es_ES"}, {"LC_MESSAGES", "pt_BR"}, {"LANG", "en_GB"}}, "es-ES"},
        VariableCase{"LcMessagesBeforeLang", {{"LC_MESSAGES", "pt_BR"}, {"LANG", "en_GB.UTF-8"}}, "pt-BR"},
        VariableCase{"LangLast", {{"LANG", "en_GB.UTF-8"}}, "en-GB"},
        VariableCase{"TheCLocaleNamesNoLanguage", {{"LC_ALL", "C.UTF-8"}, {"LANG", "de_DE.UTF-8"}}, nullptr},
        VariableCase{"NothingSet", {}, nullptr}),
    [](const testing::TestParamInfo<VariableCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quillmar::platform
