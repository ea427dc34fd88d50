// The menu model: menus, submenus and their items as the page builds them, independent of any
// toolkit. A backend shows a model (MenuHost, shell/menu_host.h) and keeps what it shows in step
// with it; the model itself never calls a backend.
//
// Ownership: a menu or submenu owns its items (shared), an item knows its container weakly, and an
// item is in at most one container at a time. The page's resource table, a window's menu bar and
// an open context menu each hold the nodes they use, so a node lives as long as any of them still
// needs it: releasing a number never pulls a node out from under what shows it.
//
// Limits keep every walk over the tree short: a container holds at most MAX_MENU_ITEMS items and
// submenus nest at most MAX_MENU_DEPTH levels; a container can never end up inside itself.
//
// UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "shell/image.h"
#include "shell/menu_accelerator.h"
#include "shell/resource_table.h"

namespace quillmar::shell {

enum class MenuKind {
  Menu,       // a menu bar or context menu: the root of a tree, never inside another
  Submenu,    // an item with text that opens the items it holds
  Item,       // a plain item with text
  Check,      // an item with text and a check mark
  Icon,       // an item with text and an image
  Separator,  // a line between items
};

// Built-in items that do something themselves when clicked, besides telling the page.
enum class MenuRole { None, Undo, Redo, Cut, Copy, Paste, SelectAll, Minimize, CloseWindow, Quit };

constexpr std::size_t MAX_MENU_ITEMS = 1000;
constexpr std::size_t MAX_MENU_DEPTH = 16;
constexpr std::size_t MAX_MENU_ID_LENGTH = 256;
constexpr std::size_t MAX_MENU_TEXT_LENGTH = 4096;

// The resource kind of each node kind, as error texts name them: "menu", "submenu", "menu item",
// "check item", "icon item", "separator".
std::string_view menu_kind_name(MenuKind kind);
// The names pages give roles: "undo", "redo", "cut", "copy", "paste", "select_all", "minimize",
// "close_window", "quit"; "" for None.
std::string_view menu_role_name(MenuRole role);
std::optional<MenuRole> find_menu_role(std::string_view name);

// Made with std::make_shared only: a container hands its own pointer to the items it takes.
class MenuNode final : public Resource, public std::enable_shared_from_this<MenuNode> {
 public:
  MenuNode(MenuKind kind, std::string id) : kind_(kind), id_(std::move(id)) {}

  // Resource
  std::string_view kind() const override { return menu_kind_name(kind_); }
  Result<void> on_close() override;

  MenuKind menu_kind() const { return kind_; }
  const std::string& id() const { return id_; }
  bool is_container() const { return kind_ == MenuKind::Menu || kind_ == MenuKind::Submenu; }
  // Whether the kind has text, an enabled state, a keyboard shortcut.
  bool has_text() const;
  bool has_shortcut() const;

  // The number the page holds this node by, while it holds one.
  std::optional<std::uint32_t> rid() const { return rid_; }
  void set_rid(std::uint32_t rid) { rid_ = rid; }

  // Counts every change to what this node shows (not to its items), so that whoever shows it
  // can tell whether it needs updating.
  std::uint64_t revision() const { return revision_; }

  const std::string& text() const { return text_; }
  Result<void> set_text(std::string text);
  bool enabled() const { return enabled_; }
  void set_enabled(bool enabled);
  bool checked() const { return checked_; }
  void set_checked(bool checked);
  // The shortcut as the page wrote it, and parsed; nullopt: none.
  const std::optional<std::string>& accelerator_text() const { return accelerator_text_; }
  const std::optional<Accelerator>& accelerator() const { return accelerator_; }
  Result<void> set_accelerator(std::optional<std::string> text);
  const std::shared_ptr<const RgbaImage>& icon() const { return icon_; }
  void set_icon(std::shared_ptr<const RgbaImage> icon);
  MenuRole role() const { return role_; }
  void set_role(MenuRole role);

  // Containers only.
  const std::vector<std::shared_ptr<MenuNode>>& items() const { return items_; }
  // The container this node is in, or null.
  std::shared_ptr<MenuNode> container() const { return container_.lock(); }

  // Puts `items` at `position` (0 … items().size()), in their order. All or nothing: refused if
  // this is no container, the position is out of range, an item is a menu, is already in a
  // container or is given twice, or the result would break a limit or contain itself.
  Result<void> insert(std::size_t position, const std::vector<std::shared_ptr<MenuNode>>& items);
  Result<void> append(const std::vector<std::shared_ptr<MenuNode>>& items) { return insert(items_.size(), items); }
  Result<void> remove(const MenuNode& item);
  Result<std::shared_ptr<MenuNode>> remove_at(std::size_t position);

  // The first node with this id below this one, in reading order: each item, then what it holds,
  // then the next item.
  std::shared_ptr<MenuNode> find(std::string_view id) const;

  // How many levels of containers this node is, itself included: 0 for a plain item.
  std::size_t height() const;
  // How deep this node sits: 1 for a node in no container.
  std::size_t level() const;

  // The node's kind and id as error texts name it: `submenu "file"`.
  std::string describe() const;

 private:
  MenuKind kind_;
  std::string id_;
  std::optional<std::uint32_t> rid_;
  std::uint64_t revision_ = 0;
  std::string text_;
  bool enabled_ = true;
  bool checked_ = false;
  std::optional<std::string> accelerator_text_;
  std::optional<Accelerator> accelerator_;
  std::shared_ptr<const RgbaImage> icon_;
  MenuRole role_ = MenuRole::None;
  std::vector<std::shared_ptr<MenuNode>> items_;
  std::weak_ptr<MenuNode> container_;
};

// A one-line picture of a tree, for tests and logs: `{File {New (Ctrl+N), ---, [x] Autosave},
// <16x16> Export, Quit (disabled)}`.
std::string render_menu(const MenuNode& node);

}  // namespace quillmar::shell
