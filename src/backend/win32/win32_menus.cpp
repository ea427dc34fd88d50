#include "backend/win32/win32_menus.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <utility>

#include "platform/win32/utf16.h"

namespace quillmar::backend::win32 {
namespace {

using shell::MenuKind;
using shell::MenuNode;
using shell::MenuRole;

// Command ids: the menu bar's items from FIRST_BAR_COMMAND, a context menu's from
// FIRST_CONTEXT_COMMAND; both stay below the range Windows keeps for system commands.
constexpr WORD FIRST_BAR_COMMAND = 0x1000;
constexpr WORD FIRST_CONTEXT_COMMAND = 0x6000;

// Every live host, for the message loop's shortcuts. UI thread only.
std::vector<Win32MenuHost*>& live_hosts() {
  static std::vector<Win32MenuHost*> hosts;
  return hosts;
}

struct NamedKey {
  const char* key;  // the launcher's name (Accelerator::key)
  WORD virtual_key;
};
constexpr NamedKey NAMED_KEYS[] = {
    {"Enter", VK_RETURN},      {"Tab", VK_TAB},           {"Space", VK_SPACE},        {"Backspace", VK_BACK},
    {"Delete", VK_DELETE},     {"Insert", VK_INSERT},     {"Escape", VK_ESCAPE},      {"Home", VK_HOME},
    {"End", VK_END},           {"PageUp", VK_PRIOR},      {"PageDown", VK_NEXT},      {"Up", VK_UP},
    {"Down", VK_DOWN},         {"Left", VK_LEFT},         {"Right", VK_RIGHT},        {"Plus", VK_OEM_PLUS},
    {"Minus", VK_OEM_MINUS},   {"PrintScreen", VK_SNAPSHOT}, {"Pause", VK_PAUSE},     {"NumAdd", VK_ADD},
    {"NumSub", VK_SUBTRACT},   {"NumMult", VK_MULTIPLY},  {"NumDiv", VK_DIVIDE},      {"NumDec", VK_DECIMAL},
    {"=", VK_OEM_PLUS},        {",", VK_OEM_COMMA},       {".", VK_OEM_PERIOD},       {"/", VK_OEM_2},
    {"\\", VK_OEM_5},          {";", VK_OEM_1},           {"'", VK_OEM_7},            {"[", VK_OEM_4},
    {"]", VK_OEM_6},           {"`", VK_OEM_3},
};

// An item's text as a menu shows it: '&' stands for itself, and the shortcut follows a tab.
std::wstring item_text(const MenuNode& node) {
  std::wstring text;
  for (wchar_t c : platform::win32::utf16_or_empty(node.text())) {
    if (c == L'&') text += L'&';
    text += c;
  }
  if (node.has_shortcut() && node.accelerator()) text += L"\t" + platform::win32::utf16_or_empty(accelerator_label(*node.accelerator()));
  return text;
}

// A 32-bit image a menu item can show: premultiplied blue-green-red-alpha rows, top down.
HBITMAP icon_bitmap(const shell::RgbaImage& image) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = static_cast<LONG>(image.width);
  info.bmiHeader.biHeight = -static_cast<LONG>(image.height);
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bitmap == nullptr) return nullptr;
  auto* out = static_cast<std::uint8_t*>(bits);
  for (std::size_t i = 0; i + 3 < image.rgba.size(); i += 4) {
    const unsigned alpha = image.rgba[i + 3];
    out[i + 0] = static_cast<std::uint8_t>(image.rgba[i + 2] * alpha / 255);
    out[i + 1] = static_cast<std::uint8_t>(image.rgba[i + 1] * alpha / 255);
    out[i + 2] = static_cast<std::uint8_t>(image.rgba[i + 0] * alpha / 255);
    out[i + 3] = static_cast<std::uint8_t>(alpha);
  }
  return bitmap;
}

// Appends the items of `container` to `menu`, numbering the commands from `first`.
void append_items(HMENU menu, const MenuNode& container, WORD first, std::vector<std::shared_ptr<MenuNode>>& commands,
                  std::vector<HBITMAP>& bitmaps) {
  for (const auto& item : container.items()) {
    const UINT enabled = item->enabled() ? MF_ENABLED : MF_GRAYED;
    switch (item->menu_kind()) {
      case MenuKind::Separator:
        AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        break;
      case MenuKind::Submenu: {
        HMENU submenu = CreatePopupMenu();
        append_items(submenu, *item, first, commands, bitmaps);
        AppendMenuW(menu, MF_POPUP | MF_STRING | enabled, reinterpret_cast<UINT_PTR>(submenu), item_text(*item).c_str());
        break;
      }
      case MenuKind::Menu:
        break;  // a root is never inside another
      case MenuKind::Item:
      case MenuKind::Check:
      case MenuKind::Icon: {
        const WORD command = static_cast<WORD>(first + commands.size());
        commands.push_back(item);
        const UINT checked = item->menu_kind() == MenuKind::Check && item->checked() ? MF_CHECKED : MF_UNCHECKED;
        AppendMenuW(menu, MF_STRING | enabled | checked, command, item_text(*item).c_str());
        if (item->menu_kind() == MenuKind::Icon && item->icon()) {
          if (HBITMAP bitmap = icon_bitmap(*item->icon())) {
            bitmaps.push_back(bitmap);
            MENUITEMINFOW info{};
            info.cbSize = sizeof info;
            info.fMask = MIIM_BITMAP;
            info.hbmpItem = bitmap;
            SetMenuItemInfoW(menu, command, FALSE, &info);
          }
        }
        break;
      }
    }
  }
}

HACCEL shortcut_table(const std::vector<std::shared_ptr<MenuNode>>& commands, WORD first) {
  std::vector<ACCEL> table;
  for (std::size_t i = 0; i < commands.size(); ++i) {
    const auto& accelerator = commands[i]->accelerator();
    if (!accelerator || accelerator->super) continue;  // Windows keeps its key to itself
    auto key = virtual_key(*accelerator);
    if (!key) continue;
    BYTE flags = FVIRTKEY;
    if (accelerator->control) flags |= FCONTROL;
    if (accelerator->shift) flags |= FSHIFT;
    if (accelerator->alt) flags |= FALT;
    table.push_back(ACCEL{flags, *key, static_cast<WORD>(first + i)});
  }
  if (table.empty()) return nullptr;
  return CreateAcceleratorTableW(table.data(), static_cast<int>(table.size()));
}

const char* edit_command(MenuRole role) {
  switch (role) {
    case MenuRole::Undo: return "undo";
    case MenuRole::Redo: return "redo";
    case MenuRole::Cut: return "cut";
    case MenuRole::Copy: return "copy";
    case MenuRole::Paste: return "paste";
    case MenuRole::SelectAll: return "selectAll";
    default: return nullptr;
  }
}

}  // namespace

std::optional<WORD> virtual_key(const shell::Accelerator& accelerator) {
  const std::string& key = accelerator.key;
  if (key.size() == 1 && std::isalnum(static_cast<unsigned char>(key[0]))) return static_cast<WORD>(key[0]);
  if (key.size() >= 2 && key[0] == 'F' && std::all_of(key.begin() + 1, key.end(), ::isdigit)) {
    const int number = std::stoi(key.substr(1));
    if (number >= 1 && number <= 24) return static_cast<WORD>(VK_F1 + number - 1);
  }
  if (key.size() == 4 && key.starts_with("Num") && key[3] >= '0' && key[3] <= '9') {
    return static_cast<WORD>(VK_NUMPAD0 + (key[3] - '0'));
  }
  for (const auto& named : NAMED_KEYS) {
    if (key == named.key) return named.virtual_key;
  }
  return std::nullopt;
}

std::string accelerator_label(const shell::Accelerator& accelerator) {
  std::string label;
  if (accelerator.control) label += "Ctrl+";
  if (accelerator.shift) label += "Shift+";
  if (accelerator.alt) label += "Alt+";
  if (accelerator.super) label += "Win+";
  const std::string& key = accelerator.key;
  if (key == "Plus" || key == "NumAdd") {
    label += "+";
  } else if (key == "Minus" || key == "NumSub") {
    label += "-";
  } else if (key == "PageUp") {
    label += "PgUp";
  } else if (key == "PageDown") {
    label += "PgDn";
  } else if (key == "Escape") {
    label += "Esc";
  } else {
    label += key;
  }
  return label;
}

Win32MenuHost::Win32MenuHost(HWND window, std::function<void(std::string_view)> run_in_page)
    : window_(window), run_in_page_(std::move(run_in_page)) {
  live_hosts().push_back(this);
}

Win32MenuHost::~Win32MenuHost() {
  std::erase(live_hosts(), this);
  destroy_bar();
}

void Win32MenuHost::destroy_bar() {
  if (bar_.menu != nullptr) {
    if (IsWindow(window_)) SetMenu(window_, nullptr);
    DestroyMenu(bar_.menu);
    bar_.menu = nullptr;
  }
  if (shortcuts_ != nullptr) DestroyAcceleratorTable(shortcuts_);
  shortcuts_ = nullptr;
  for (HBITMAP bitmap : bitmaps_) DeleteObject(bitmap);
  bitmaps_.clear();
  bar_.commands.clear();
}

void Win32MenuHost::build_bar() {
  destroy_bar();
  if (!bar_.root) {
    DrawMenuBar(window_);
    return;
  }
  bar_.menu = CreateMenu();
  append_items(bar_.menu, *bar_.root, FIRST_BAR_COMMAND, bar_.commands, bitmaps_);
  shortcuts_ = shortcut_table(bar_.commands, FIRST_BAR_COMMAND);
  SetMenu(window_, bar_.menu);
  DrawMenuBar(window_);
}

void Win32MenuHost::set_menu_bar(std::shared_ptr<MenuNode> menu, shell::MenuActivationHandler on_activate) {
  bar_.root = std::move(menu);
  bar_.on_activate = bar_.root ? std::move(on_activate) : nullptr;
  build_bar();
}

Result<void> Win32MenuHost::popup(std::shared_ptr<MenuNode> menu, std::optional<shell::Point> position,
                                  shell::MenuActivationHandler on_activate) {
  if (!IsWindowVisible(window_)) return make_error("the window is not shown, so it cannot open a context menu");
  // Opening one closes the one already open.
  if (context_.root) EndMenu();
  POINT at{};
  if (position) {
    at = POINT{position->x, position->y};
    ClientToScreen(window_, &at);
  } else {
    GetCursorPos(&at);
  }
  Shown shown{std::move(menu), std::move(on_activate), CreatePopupMenu(), {}};
  std::vector<HBITMAP> bitmaps;
  append_items(shown.menu, *shown.root, FIRST_CONTEXT_COMMAND, shown.commands, bitmaps);
  context_ = shown;
  // Runs the menu's own loop until it closes, and says which command was chosen, if any.
  const BOOL chosen = TrackPopupMenuEx(shown.menu, TPM_LEFTALIGN | TPM_TOPALIGN | TPM_RIGHTBUTTON | TPM_RETURNCMD |
                                                       TPM_NONOTIFY,
                                       at.x, at.y, window_, nullptr);
  if (context_.menu == shown.menu) context_ = Shown{};
  DestroyMenu(shown.menu);
  for (HBITMAP bitmap : bitmaps) DeleteObject(bitmap);
  const auto index = static_cast<std::size_t>(chosen) - FIRST_CONTEXT_COMMAND;
  if (chosen != 0 && index < shown.commands.size() && shown.on_activate) shown.on_activate(shown.commands[index]);
  return ok();
}

void Win32MenuHost::refresh() {
  if (bar_.root) build_bar();
}

void Win32MenuHost::perform(MenuRole role) {
  if (role == MenuRole::Minimize) {
    ShowWindow(window_, SW_MINIMIZE);
  } else if (role == MenuRole::CloseWindow) {
    PostMessageW(window_, WM_CLOSE, 0, 0);
  } else if (const char* command = edit_command(role); command != nullptr && run_in_page_) {
    run_in_page_(std::string("document.execCommand('") + command + "');");
  }
}

bool Win32MenuHost::on_command(WORD command) {
  const auto index = static_cast<std::size_t>(command) - FIRST_BAR_COMMAND;
  if (command < FIRST_BAR_COMMAND || index >= bar_.commands.size()) return false;
  // The handler may replace the bar: it is called with its own copies.
  auto item = bar_.commands[index];
  auto on_activate = bar_.on_activate;
  if (on_activate) on_activate(item);
  return true;
}

bool Win32MenuHost::translate_shortcut(MSG& message) {
  if (message.message != WM_KEYDOWN && message.message != WM_SYSKEYDOWN) return false;
  HWND root = message.hwnd != nullptr ? GetAncestor(message.hwnd, GA_ROOT) : nullptr;
  for (auto* host : live_hosts()) {
    if (host->window_ == root && host->shortcuts_ != nullptr) {
      return TranslateAcceleratorW(host->window_, host->shortcuts_, &message) != 0;
    }
  }
  return false;
}

}  // namespace quillmar::backend::win32
