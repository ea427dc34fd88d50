#include "shell/menu_model.h"

#include <algorithm>
#include <array>
#include <utility>

namespace quillmar::shell {
namespace {

struct RoleName {
  MenuRole role;
  std::string_view name;
};

constexpr std::array ROLE_NAMES = {
    RoleName{MenuRole::Undo, "undo"},         RoleName{MenuRole::Redo, "redo"},
    RoleName{MenuRole::Cut, "cut"},           RoleName{MenuRole::Copy, "copy"},
    RoleName{MenuRole::Paste, "paste"},       RoleName{MenuRole::SelectAll, "select_all"},
    RoleName{MenuRole::Minimize, "minimize"}, RoleName{MenuRole::CloseWindow, "close_window"},
    RoleName{MenuRole::Quit, "quit"},
};

std::string count_of(std::size_t n) { return std::to_string(n) + (n == 1 ? " item" : " items"); }

void render_into(const MenuNode& node, std::string& out) {
  auto flags = [&] {
    if (node.accelerator_text()) out += " (" + *node.accelerator_text() + ")";
    if (!node.enabled()) out += " (disabled)";
  };
  auto items = [&] {
    out += "{";
    bool first = true;
    for (const auto& item : node.items()) {
      if (!first) out += ", ";
      first = false;
      render_into(*item, out);
    }
    out += "}";
  };
  switch (node.menu_kind()) {
    case MenuKind::Menu:
      items();
      return;
    case MenuKind::Submenu:
      out += node.text();
      flags();
      out += " ";
      items();
      return;
    case MenuKind::Separator:
      out += "---";
      return;
    case MenuKind::Check:
      out += node.checked() ? "[x] " : "[ ] ";
      break;
    case MenuKind::Icon:
      out += node.icon() ? "<" + std::to_string(node.icon()->width) + "x" + std::to_string(node.icon()->height) + "> "
                         : "<no icon> ";
      break;
    case MenuKind::Item:
      break;
  }
  out += node.text();
  flags();
}

}  // namespace

std::string_view menu_kind_name(MenuKind kind) {
  switch (kind) {
    case MenuKind::Menu:
      return "menu";
    case MenuKind::Submenu:
      return "submenu";
    case MenuKind::Item:
      return "menu item";
    case MenuKind::Check:
      return "check item";
    case MenuKind::Icon:
      return "icon item";
    case MenuKind::Separator:
      return "separator";
  }
  return "menu node";
}

std::string_view menu_role_name(MenuRole role) {
  for (const auto& entry : ROLE_NAMES) {
    if (entry.role == role) return entry.name;
  }
  return "";
}

std::optional<MenuRole> find_menu_role(std::string_view name) {
  for (const auto& entry : ROLE_NAMES) {
    if (entry.name == name) return entry.role;
  }
  return std::nullopt;
}

Result<void> MenuNode::on_close() {
  rid_.reset();
  return ok();
}

bool MenuNode::has_text() const { return kind_ != MenuKind::Menu && kind_ != MenuKind::Separator; }

bool MenuNode::has_shortcut() const {
  return kind_ == MenuKind::Item || kind_ == MenuKind::Check || kind_ == MenuKind::Icon;
}

Result<void> MenuNode::set_text(std::string text) {
  if (text.size() > MAX_MENU_TEXT_LENGTH) {
    return make_error("a menu text may be at most " + std::to_string(MAX_MENU_TEXT_LENGTH) + " bytes long");
  }
  if (text.find('\0') != std::string::npos) return make_error("a menu text must not contain NUL characters");
  if (text != text_) {
    text_ = std::move(text);
    ++revision_;
  }
  return ok();
}

void MenuNode::set_enabled(bool enabled) {
  if (enabled != enabled_) {
    enabled_ = enabled;
    ++revision_;
  }
}

void MenuNode::set_checked(bool checked) {
  if (checked != checked_) {
    checked_ = checked;
    ++revision_;
  }
}

Result<void> MenuNode::set_accelerator(std::optional<std::string> text) {
  std::optional<Accelerator> parsed;
  if (text) {
    auto accelerator = parse_accelerator(*text);
    if (!accelerator) return accelerator.error();
    parsed = std::move(*accelerator);
  }
  accelerator_text_ = std::move(text);
  accelerator_ = std::move(parsed);
  ++revision_;
  return ok();
}

void MenuNode::set_icon(std::shared_ptr<const RgbaImage> icon) {
  icon_ = std::move(icon);
  ++revision_;
}

void MenuNode::set_role(MenuRole role) {
  role_ = role;
  ++revision_;
}

std::size_t MenuNode::height() const {
  if (!is_container()) return 0;
  std::size_t below = 0;
  for (const auto& item : items_) below = std::max(below, item->height());
  return below + 1;
}

std::size_t MenuNode::level() const {
  std::size_t level = 1;
  for (auto up = container(); up; up = up->container()) ++level;
  return level;
}

std::string MenuNode::describe() const { return std::string(kind()) + " \"" + id_ + "\""; }

Result<void> MenuNode::insert(std::size_t position, const std::vector<std::shared_ptr<MenuNode>>& items) {
  if (!is_container()) return make_error(describe() + " holds no items");
  if (position > items_.size()) {
    return make_error("position " + std::to_string(position) + " is out of range: " + describe() + " has " +
                      count_of(items_.size()));
  }
  if (items.size() > MAX_MENU_ITEMS - std::min(MAX_MENU_ITEMS, items_.size())) {
    return make_error(describe() + " would hold more than " + std::to_string(MAX_MENU_ITEMS) + " items");
  }
  const std::size_t my_level = level();
  for (std::size_t i = 0; i < items.size(); ++i) {
    const auto& item = items[i];
    if (item->menu_kind() == MenuKind::Menu) {
      return make_error(item->describe() + " cannot be put into another menu; make a submenu instead");
    }
    if (item.get() == this) return make_error(describe() + " cannot contain itself");
    for (auto up = container(); up; up = up->container()) {
      if (up == item) return make_error(item->describe() + " cannot contain itself");
    }
    if (item->container()) return make_error(item->describe() + " is already in a menu; remove it from there first");
    for (std::size_t j = 0; j < i; ++j) {
      if (items[j] == item) return make_error(item->describe() + " is given twice");
    }
    if (my_level + item->height() > MAX_MENU_DEPTH) {
      return make_error("submenus may nest at most " + std::to_string(MAX_MENU_DEPTH) + " levels deep");
    }
  }
  auto self = shared_from_this();
  for (const auto& item : items) item->container_ = self;
  items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(position), items.begin(), items.end());
  return ok();
}

Result<void> MenuNode::remove(const MenuNode& item) {
  auto it = std::find_if(items_.begin(), items_.end(), [&](const auto& entry) { return entry.get() == &item; });
  if (it == items_.end()) return make_error(item.describe() + " is not in " + describe());
  (*it)->container_.reset();
  items_.erase(it);
  return ok();
}

Result<std::shared_ptr<MenuNode>> MenuNode::remove_at(std::size_t position) {
  if (!is_container()) return make_error(describe() + " holds no items");
  if (position >= items_.size()) {
    return make_error("position " + std::to_string(position) + " is out of range: " + describe() + " has " +
                      count_of(items_.size()));
  }
  auto item = items_[position];
  item->container_.reset();
  items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(position));
  return item;
}

std::shared_ptr<MenuNode> MenuNode::find(std::string_view id) const {
  for (const auto& item : items_) {
    if (item->id() == id) return item;
    if (auto below = item->find(id)) return below;
  }
  return nullptr;
}

std::string render_menu(const MenuNode& node) {
  std::string out;
  render_into(node, out);
  return out;
}

}  // namespace quillmar::shell
