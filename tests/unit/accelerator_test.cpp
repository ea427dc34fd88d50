#include <gtest/gtest.h>

#include <string>

#include "shell/menu_accelerator.h"

namespace quillmar::shell {
namespace {

TEST(AcceleratorParser, TurnsWhatPagesWriteIntoGtkAccelerators) {
  const std::pair<std::string, std::string> cases[] = {
      {"CmdOrCtrl+Shift+S", "<Control><Shift>s"},
      {"CommandOrControl+S", "<Control>s"},
      {"Ctrl+S", "<Control>s"},
      {"control+s", "<Control>s"},
      {"Alt+F4", "<Alt>F4"},
      {"Option+X", "<Alt>x"},
      {"F5", "F5"},
      {"f24", "F24"},
      {"Super+Space", "<Super>space"},
      {"Cmd+Q", "<Super>q"},
      {"Meta+Enter", "<Super>Return"},
      {"Shift+Alt+Ctrl+Super+Z", "<Control><Shift><Alt><Super>z"},
      {"Ctrl+1", "<Control>1"},
      {"Ctrl+Plus", "<Control>plus"},
      {"Ctrl++", "<Control>plus"},
      {"Ctrl+Shift++", "<Control><Shift>plus"},
      {"+", "plus"},
      {"Ctrl+-", "<Control>minus"},
      {"Ctrl+=", "<Control>equal"},
      {"Ctrl+,", "<Control>comma"},
      {"Ctrl+/", "<Control>slash"},
      {"Ctrl+[", "<Control>bracketleft"},
      {"Escape", "Escape"},
      {"Esc", "Escape"},
      {"Shift+Tab", "<Shift>Tab"},
      {"Backspace", "BackSpace"},
      {"Ctrl+Del", "<Control>Delete"},
      {"PageUp", "Page_Up"},
      {"PageDown", "Page_Down"},
      {"ArrowLeft", "Left"},
      {"Home", "Home"},
      {"Num7", "KP_7"},
      {"NumAdd", "KP_Add"},
      {"PrintScreen", "Print"},
      {" Ctrl + S ", "<Control>s"},
  };
  for (const auto& [text, gtk] : cases) {
    auto parsed = parse_accelerator(text);
    ASSERT_TRUE(parsed.ok()) << text << ": " << parsed.error().message;
    EXPECT_EQ(gtk_accelerator_name(*parsed), gtk) << text;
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
    ASSERT_FALSE(parsed.ok()) << text << " parsed as " << gtk_accelerator_name(*parsed);
    EXPECT_EQ(parsed.error().message, error) << text;
  }
}

TEST(AcceleratorParser, NamesAreCaseInsensitiveAndMeanTheSameKey) {
  auto upper = parse_accelerator("CMDORCTRL+SHIFT+PAGEUP");
  auto mixed = parse_accelerator("cmdOrCtrl+shift+pageUp");
  ASSERT_TRUE(upper.ok() && mixed.ok());
  EXPECT_EQ(*upper, *mixed);
  EXPECT_TRUE(upper->control && upper->shift && !upper->alt && !upper->super);
  EXPECT_EQ(upper->key, "Page_Up");
}

}  // namespace
}  // namespace quillmar::shell
