// MenuHost: what a native window offers for showing menus (NativeWindow::menu_host()).
//
// The host shows models (shell/menu_model.h) and holds every node it shows, so the page may
// release their numbers at any time. It never changes a model itself: when the user activates an
// item it calls the handler it was given with that item, and the shell decides what follows
// (a check item's new state, the page's event, a role's action) and calls refresh().
//
// The handler is dropped with the menu it came with (replaced, removed, the context menu closed,
// or the window gone). UI thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "shell/backend.h"
#include "shell/menu_model.h"

namespace quillmar::shell {

using MenuActivationHandler = std::function<void(const std::shared_ptr<MenuNode>& item)>;

class MenuHost {
 public:
  virtual ~MenuHost() = default;

  // Shows `menu` (a MenuKind::Menu) as the window's menu bar, in place of the one it shows; null
  // removes the menu bar.
  virtual void set_menu_bar(std::shared_ptr<MenuNode> menu, MenuActivationHandler on_activate) = 0;
  virtual std::shared_ptr<MenuNode> menu_bar() const = 0;

  // Opens `menu` (a menu or submenu) as a context menu, closing one already open. `position`:
  // physical pixels from the top-left corner of the window's client area; nullopt: at the pointer.
  // Fails when the window can't show one now (it isn't shown).
  virtual Result<void> popup(std::shared_ptr<MenuNode> menu, std::optional<Point> position,
                             MenuActivationHandler on_activate) = 0;
  // The open context menu, or null.
  virtual std::shared_ptr<MenuNode> context_menu() const = 0;

  // Some model changed: brings the menu bar and the open context menu in step with theirs.
  virtual void refresh() = 0;

  // Carries out a role's action in this window. Quit is the shell's own: it closes every window.
  virtual void perform(MenuRole role) = 0;
};

}  // namespace quillmar::shell
