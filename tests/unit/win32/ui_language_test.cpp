// The user's interface language on Windows: a language identifier turned into a locale name.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "platform/ui_language.h"

namespace quillmar::platform {
namespace {

TEST(LanguageIdConversion, GivesTheLocaleNameNeutralNamesAllowed) {
  struct Case {
    std::uint16_t id;
    const char* name;
  };
  const Case cases[] = {
      {0x0409, "en-US"}, {0x0809, "en-GB"}, {0x0407, "de-DE"}, {0x0807, "de-CH"}, {0x0416, "pt-BR"},
      {0x0816, "pt-PT"}, {0x0411, "ja-JP"}, {0x041F, "tr-TR"},
      // Language identifiers without a region have neutral names.
      {0x0007, "de"}, {0x0009, "en"}, {0x0004, "zh-Hans"}, {0x7C04, "zh-Hant"},
  };
  for (const auto& c : cases) {
    auto name = locale_name_of_language_id(c.id);
    ASSERT_TRUE(name.ok()) << std::hex << c.id << ": " << name.error().message;
    EXPECT_EQ(name.value(), c.name) << std::hex << c.id;
    EXPECT_LT(name->size(), static_cast<std::size_t>(UI_LANGUAGE_BUFFER_SIZE));
  }
}

TEST(LanguageIdConversion, AnIdentifierWithoutALocaleIsAnError) {
  auto name = locale_name_of_language_id(0x1234);
  ASSERT_FALSE(name.ok());
  EXPECT_NE(name.error().message.find("0x1234"), std::string::npos) << name.error().message;
}

// Run by CTest with the user's language set (through Wine's locale variables) and named in
// QUILLMAR_EXPECTED_UI_LANGUAGE.
TEST(UserUiLanguage, IsTheLanguageOfTheUser) {
  const char* expected = std::getenv("QUILLMAR_EXPECTED_UI_LANGUAGE");
  if (expected == nullptr) GTEST_SKIP() << "QUILLMAR_EXPECTED_UI_LANGUAGE names no language for this run";
  auto language = user_ui_language();
  ASSERT_TRUE(language.ok()) << language.error().message;
  EXPECT_EQ(language.value(), expected);
}

}  // namespace
}  // namespace quillmar::platform
