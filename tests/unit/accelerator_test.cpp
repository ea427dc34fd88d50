#include <gtest/gtest.h>

#include <string>

#include "shell/menu_accelerator.h"

namespace quillmar::shell {
namespace {

// What a page writes, as modifiers ("CSAW": Control, Shift, Alt, Super) and the key's own name.
std::string shown(const Accelerator& accelerator) {
  std::string out;
  if (accelerator.control) out += 'C';
  if (accelerator.shift) out += 'S';
  if (accelerator.alt) out += 'A';
  if (accelerator.super) out += 'W';
  return out + " " + accelerator.key;
}

TEST(AcceleratorParser, TurnsWhatPagesWriteIntoModifiersAndOneKey) {
  const std::pair<std::string, std::string> cases[] = {
      {"CmdOrCtrl+Shift+S", "CS S"},
      {"CommandOrControl+S", "C S"},
      {"Ctrl+S", "C S"},
      {"control+s", "C S"},
      {"Alt+F4", "A F4"},
      {"Option+X", "A X"},
      {"F5", " F5"},
      {"f24", " F24"},
      {"Super+Space", "W Space"},
      {"Cmd+Q", "W Q"},
      {"Meta+Enter", "W Enter"},
      {"Ctrl+Return", "C Enter"},
      {"Shift+Alt+Ctrl+Super+Z", "CSAW Z"},
      {"Ctrl+1", "C 1"},
      {"Ctrl+Plus", "C Plus"},
      {"Ctrl++", "C Plus"},
      {"Ctrl+Shift++", "CS Plus"},
      {"+", " Plus"},
      {"Ctrl+-", "C Minus"},
      {"Ctrl+=", "C ="},
      {"Ctrl+,", "C ,"},
      {"Ctrl+/", "C /"},
      {"Ctrl+[", "C ["},
      {"Ctrl+\\", "C \\"},
      {"Escape", " Escape"},
      {"Esc", " Escape"},
      {"Shift+Tab", "S Tab"},
      {"Backspace", " Backspace"},
      {"Ctrl+Del", "C Delete"},
      {"PageUp", " PageUp"},
      {"PageDown", " PageDown"},
      {"ArrowLeft", " Left"},
      {"Home", " Home"},
      {"Num7", " Num7"},
      {"NumAdd", " NumAdd"},
      {"PrintScreen", " PrintScreen"},
      {" Ctrl + S ", "C S"},
  };
  for (const auto& [text, expected] : cases) {
    auto parsed = parse_accelerator(text);
    ASSERT_TRUE(parsed.ok()) << text << ": " << parsed.error().message;
    EXPECT_EQ(shown(*parsed), expected) << text;
  }
}

TEST(AcceleratorParser, RefusesWhatItCannotReadWithTheReason) {
  const std::pair<std::string, std::string> cases[] = {
      {"", R"(invalid accelerator "": it is empty)"},
      {"   ", R"(invalid accelerator "   ": it is empty)"},
      {"CmdOrCtrl+Shift", R"(invalid accelerator "CmdOrCtrl+Shift": it has no key, only modifiers)"},
      {"Ctrl", R"(invalid accelerator "Ctrl": it has no key, only modifiers)"},
      {"Ctrl+Foo", R"(invalid accelerator "Ctrl+Foo": unknown key "Foo")"},
      {"Hyper+S", R"(invalid accelerator "Hyper+S": unknown modifier "Hyper")"},
      {"Ctrl+A+B", R"(invalid accelerator "Ctrl+A+B": "A" is not a modifier: only one key, written last, is allowed)"},
      {"S+Ctrl", R"(invalid accelerator "S+Ctrl": "S" is not a modifier: only one key, written last, is allowed)"},
      {"Ctrl+Ctrl+S", R"(invalid accelerator "Ctrl+Ctrl+S": Control is given twice)"},
      {"Ctrl+CmdOrCtrl+S", R"(invalid accelerator "Ctrl+CmdOrCtrl+S": Control is given twice)"},
      {"Ctrl+", R"(invalid accelerator "Ctrl+": nothing follows the last "+")"},
      {"+S", R"(invalid accelerator "+S": a name is missing before a "+")"},
      {"Ctrl++S", R"(invalid accelerator "Ctrl++S": a name is missing before a "+")"},
      {"F0", R"(invalid accelerator "F0": unknown key "F0")"},
      {"F25", R"(invalid accelerator "F25": unknown key "F25")"},
      {"Ctrl+é", R"(invalid accelerator "Ctrl+é": unknown key "é")"},
      {std::string(65, 'A'), "invalid accelerator \"" + std::string(64, 'A') + "\": longer than 64 characters"},
  };
  for (const auto& [text, error] : cases) {
    auto parsed = parse_accelerator(text);
    ASSERT_FALSE(parsed.ok()) << text << " parsed as " << shown(*parsed);
    EXPECT_EQ(parsed.error().message, error) << text;
  }
}

TEST(AcceleratorParser, NamesAreCaseInsensitiveAndMeanTheSameKey) {
  auto upper = parse_accelerator("CMDORCTRL+SHIFT+PAGEUP");
  auto mixed = parse_accelerator("cmdOrCtrl+shift+pageUp");
  ASSERT_TRUE(upper.ok() && mixed.ok());
  EXPECT_EQ(*upper, *mixed);
  EXPECT_TRUE(upper->control && upper->shift && !upper->alt && !upper->super);
  EXPECT_EQ(upper->key, "PageUp");
}

}  // namespace
}  // namespace quillmar::shell
