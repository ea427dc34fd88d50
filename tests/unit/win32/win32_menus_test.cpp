// The Win32 menu host under Wine: the native menu bar it builds from a model, what a command does,
// and the shortcuts' keys and labels.
#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "backend/win32/win32_menus.h"
#include "shell/menu_model.h"

namespace quillmar::backend::win32 {
namespace {

using shell::MenuKind;
using shell::MenuNode;

TEST(Win32MenuShortcuts, KeysAndLabels) {
  struct Case {
    const char* text;
    std::optional<WORD> key;
    const char* label;
  };
  const Case cases[] = {
      {"CmdOrCtrl+Shift+S", WORD('S'), "Ctrl+Shift+S"}, {"Alt+F4", WORD(VK_F4), "Alt+F4"},
      {"F24", WORD(VK_F24), "F24"},                      {"Ctrl+Plus", WORD(VK_OEM_PLUS), "Ctrl++"},
      {"Ctrl+PageDown", WORD(VK_NEXT), "Ctrl+PgDn"},      {"Shift+Enter", WORD(VK_RETURN), "Shift+Enter"},
      {"Ctrl+/", WORD(VK_OEM_2), "Ctrl+/"},              {"Ctrl+1", WORD('1'), "Ctrl+1"},
      {"Num7", WORD(VK_NUMPAD7), "Num7"},                {"Esc", WORD(VK_ESCAPE), "Esc"},
      {"Ctrl+Backspace", WORD(VK_BACK), "Ctrl+Backspace"},
  };
  for (const auto& c : cases) {
    auto accelerator = shell::parse_accelerator(c.text);
    ASSERT_TRUE(accelerator.ok()) << c.text;
    EXPECT_EQ(virtual_key(*accelerator), c.key) << c.text;
    EXPECT_EQ(accelerator_label(*accelerator), c.label) << c.text;
  }
}

std::shared_ptr<MenuNode> node(MenuKind kind, const std::string& id, const std::string& text = "") {
  auto made = std::make_shared<MenuNode>(kind, id);
  if (!text.empty()) {
    EXPECT_TRUE(made->set_text(text).ok());
  }
  return made;
}

std::wstring text_of(HMENU menu, UINT position) {
  wchar_t text[256] = {};
  GetMenuStringW(menu, position, text, 256, MF_BYPOSITION);
  return text;
}

TEST(Win32MenuHost, BuildsTheBarFromTheModelAndRunsTheClickedItemsHandler) {
  HWND window = CreateWindowExW(0, L"STATIC", L"menus", WS_OVERLAPPEDWINDOW, 0, 0, 400, 300, nullptr, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(window, nullptr);
  {
    Win32MenuHost host(window, nullptr);
    auto save = node(MenuKind::Item, "save", "Save & close");
    ASSERT_TRUE(save->set_accelerator("CmdOrCtrl+Shift+S").ok());
    auto wrap = node(MenuKind::Check, "wrap", "Wrap");
    wrap->set_checked(true);
    auto quit = node(MenuKind::Item, "quit", "Quit");
    quit->set_enabled(false);
    auto file = node(MenuKind::Submenu, "file", "File");
    ASSERT_TRUE(file->append({save, node(MenuKind::Separator, "line"), wrap, quit}).ok());
    auto bar = node(MenuKind::Menu, "bar");
    ASSERT_TRUE(bar->append({file}).ok());

    std::vector<std::string> activated;
    host.set_menu_bar(bar, [&](const std::shared_ptr<MenuNode>& item) { activated.push_back(item->id()); });
    HMENU shown = GetMenu(window);
    ASSERT_NE(shown, nullptr);
    ASSERT_EQ(GetMenuItemCount(shown), 1);
    EXPECT_EQ(text_of(shown, 0), L"File");
    HMENU items = GetSubMenu(shown, 0);
    ASSERT_EQ(GetMenuItemCount(items), 4);
    EXPECT_EQ(text_of(items, 0), L"Save && close\tCtrl+Shift+S");
    EXPECT_EQ(GetMenuState(items, 1, MF_BYPOSITION) & MF_SEPARATOR, UINT(MF_SEPARATOR));
    EXPECT_EQ(GetMenuState(items, 2, MF_BYPOSITION) & MF_CHECKED, UINT(MF_CHECKED));
    EXPECT_EQ(GetMenuState(items, 3, MF_BYPOSITION) & MF_GRAYED, UINT(MF_GRAYED));

    // The commands of the items, as a click or the shortcut sends them.
    const UINT save_command = GetMenuItemID(items, 0), wrap_command = GetMenuItemID(items, 2);
    EXPECT_TRUE(host.on_command(static_cast<WORD>(save_command)));
    EXPECT_TRUE(host.on_command(static_cast<WORD>(wrap_command)));
    EXPECT_FALSE(host.on_command(1)) << "a command that isn't the bar's";
    EXPECT_EQ(activated, (std::vector<std::string>{"save", "wrap"}));

    // A change shows after refresh; removing the bar leaves the window without one.
    wrap->set_checked(false);
    host.refresh();
    EXPECT_EQ(GetMenuState(GetSubMenu(GetMenu(window), 0), 2, MF_BYPOSITION) & MF_CHECKED, 0u);
    host.set_menu_bar(nullptr, nullptr);
    EXPECT_EQ(GetMenu(window), nullptr);
    EXPECT_EQ(host.menu_bar(), nullptr);
  }
  DestroyWindow(window);
}

TEST(Win32MenuHost, AHiddenWindowOpensNoContextMenu) {
  HWND window = CreateWindowExW(0, L"STATIC", L"menus", WS_OVERLAPPEDWINDOW, 0, 0, 400, 300, nullptr, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(window, nullptr);
  {
    Win32MenuHost host(window, nullptr);
    auto menu = node(MenuKind::Menu, "context");
    ASSERT_TRUE(menu->append({node(MenuKind::Item, "a", "A")}).ok());
    auto opened = host.popup(menu, shell::Point{10, 10}, nullptr);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().message, "the window is not shown, so it cannot open a context menu");
  }
  DestroyWindow(window);
}

}  // namespace
}  // namespace quillmar::backend::win32
