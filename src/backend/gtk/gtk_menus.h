// GtkMenuHost: a window's menu bar and context menus on GTK 3 (the MenuHost of shell/menu_host.h).
//
// It owns the window's content box: a vertical GtkBox holding the menu bar, when there is one, on
// top of the web view, which fills the rest. Each shown menu is a tree of GTK widgets built from
// its model and kept in step with it by refresh(): changed items are updated in place (an open
// menu stays open), a changed list of items is built anew. Keyboard shortcuts of the menu bar's
// items work through the window's accelerator group; a context menu only shows them.
//
// When the window is destroyed the host lets go of every menu and handler at once; later calls do
// nothing (popup fails). UI thread only.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <memory>
#include <optional>

#include "shell/menu_host.h"

namespace quillmar::backend::gtk {

class GtkMenuHost final : public shell::MenuHost {
 public:
  // Adds the content box to `window` and `view` into it.
  GtkMenuHost(GtkWindow* window, WebKitWebView* view);
  ~GtkMenuHost() override;
  GtkMenuHost(const GtkMenuHost&) = delete;
  GtkMenuHost& operator=(const GtkMenuHost&) = delete;

  void set_menu_bar(std::shared_ptr<shell::MenuNode> menu, shell::MenuActivationHandler on_activate) override;
  std::shared_ptr<shell::MenuNode> menu_bar() const override;
  Result<void> popup(std::shared_ptr<shell::MenuNode> menu, std::optional<shell::Point> position,
                     shell::MenuActivationHandler on_activate) override;
  std::shared_ptr<shell::MenuNode> context_menu() const override;
  void refresh() override;
  void perform(shell::MenuRole role) override;

  struct Surface;  // one shown menu: its model, handler and widgets (gtk_menus.cpp)

 private:
  static void on_window_destroy(GtkWidget*, gpointer self);
  static void on_popup_deactivate(GtkMenuShell*, gpointer self);
  void forget_window();
  // Runs `task` on a later turn of the loop if the window is still there.
  void later(void (*task)(GtkMenuHost&, std::uint64_t), std::uint64_t argument);

  GtkWindow* window_;
  WebKitWebView* view_;
  GtkBox* box_;
  // Holds the menu bar: it takes the bar's height but not its width, so a bar wider than the
  // window is cut off at the window's edge instead of widening the window.
  GtkWidget* bar_slot_;
  GtkWidget* bar_viewport_ = nullptr;  // bar_slot_'s only child; holds the bar while one is set
  GtkAccelGroup* accelerators_;
  std::unique_ptr<Surface> bar_;
  std::unique_ptr<Surface> popup_;
  // Counts context menus opened, so that closing one later can tell it is still the open one.
  std::uint64_t popups_ = 0;
  // Expires when the window goes: work scheduled for later checks it first.
  std::shared_ptr<char> alive_ = std::make_shared<char>();
};

}  // namespace quillmar::backend::gtk
