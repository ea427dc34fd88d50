// Menu shortcuts in GTK's terms: every key a page may name becomes an accelerator GTK reads back
// as that key.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>

#include "backend/gtk/gtk_accelerator.h"

namespace quillmar::shell {
namespace {

TEST(GtkAccelerator, WhatPagesWriteBecomesTheAcceleratorGtkReads) {
  const std::pair<std::string, std::string> cases[] = {
      {"CmdOrCtrl+Shift+S", "<Control><Shift>s"},
      {"Alt+F4", "<Alt>F4"},
      {"f24", "F24"},
      {"Super+Space", "<Super>space"},
      {"Meta+Enter", "<Super>Return"},
      {"Shift+Alt+Ctrl+Super+Z", "<Control><Shift><Alt><Super>z"},
      {"Ctrl+1", "<Control>1"},
      {"Ctrl++", "<Control>plus"},
      {"Ctrl+-", "<Control>minus"},
      {"Ctrl+=", "<Control>equal"},
      {"Ctrl+,", "<Control>comma"},
      {"Ctrl+.", "<Control>period"},
      {"Ctrl+/", "<Control>slash"},
      {"Ctrl+\\", "<Control>backslash"},
      {"Ctrl+;", "<Control>semicolon"},
      {"Ctrl+'", "<Control>apostrophe"},
      {"Ctrl+[", "<Control>bracketleft"},
      {"Ctrl+]", "<Control>bracketright"},
      {"Ctrl+`", "<Control>grave"},
      {"Esc", "Escape"},
      {"Shift+Tab", "<Shift>Tab"},
      {"Backspace", "BackSpace"},
      {"Ctrl+Del", "<Control>Delete"},
      {"Insert", "Insert"},
      {"Home", "Home"},
      {"End", "End"},
      {"PageUp", "Page_Up"},
      {"PageDown", "Page_Down"},
      {"ArrowUp", "Up"},
      {"ArrowDown", "Down"},
      {"ArrowLeft", "Left"},
      {"ArrowRight", "Right"},
      {"PrintScreen", "Print"},
      {"Pause", "Pause"},
      {"Num7", "KP_7"},
      {"NumAdd", "KP_Add"},
      {"NumSub", "KP_Subtract"},
      {"NumMult", "KP_Multiply"},
      {"NumDiv", "KP_Divide"},
      {"NumDec", "KP_Decimal"},
  };
  for (const auto& [text, expected] : cases) {
    auto parsed = parse_accelerator(text);
    ASSERT_TRUE(parsed.ok()) << text << ": " << parsed.error().message;
    const std::string name = backend::gtk::accelerator_text(*parsed);
    EXPECT_EQ(name, expected) << text;
    guint key = 0;
    GdkModifierType mods = GdkModifierType(0);
    gtk_accelerator_parse(name.c_str(), &key, &mods);
    EXPECT_NE(key, 0u) << text << ": GTK reads no key in " << name;
  }
}

}  // namespace
}  // namespace quillmar::shell
