// The menus of a Win32 window: the menu bar (SetMenu), context menus (TrackPopupMenuEx), and the
// keyboard shortcuts of their items as an accelerator table that the message loop consults.
//
// The host builds native menus from the shell's models (shell/menu_model.h) and rebuilds them on
// refresh(); a click or shortcut reaches the handler the menu came with. Owned by its window and
// destroyed before the window's HWND goes. UI thread only.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/menu_accelerator.h"
#include "shell/menu_host.h"

namespace quillmar::backend::win32 {

// The virtual key of a shortcut's key, or nullopt for a key Windows menus can't take.
std::optional<WORD> virtual_key(const shell::Accelerator& accelerator);
// A shortcut as a Windows menu shows it after the item's text: "Ctrl+Shift+S".
std::string accelerator_label(const shell::Accelerator& accelerator);

class Win32MenuHost final : public shell::MenuHost {
 public:
  // `run_in_page` runs a script in the window's page: the edit roles act through it.
  Win32MenuHost(HWND window, std::function<void(std::string_view script)> run_in_page);
  ~Win32MenuHost() override;
  Win32MenuHost(const Win32MenuHost&) = delete;
  Win32MenuHost& operator=(const Win32MenuHost&) = delete;

  void set_menu_bar(std::shared_ptr<shell::MenuNode> menu, shell::MenuActivationHandler on_activate) override;
  std::shared_ptr<shell::MenuNode> menu_bar() const override { return bar_.root; }
  Result<void> popup(std::shared_ptr<shell::MenuNode> menu, std::optional<shell::Point> position,
                     shell::MenuActivationHandler on_activate) override;
  std::shared_ptr<shell::MenuNode> context_menu() const override { return context_.root; }
  void refresh() override;
  void perform(shell::MenuRole role) override;

  // The window's WM_COMMAND from a menu or a shortcut: true when the command was one of the bar's.
  bool on_command(WORD command);

  // For the message loop: runs a shortcut of the window that `message` is for, if it is one.
  static bool translate_shortcut(MSG& message);

 private:
  struct Shown {
    std::shared_ptr<shell::MenuNode> root;
    shell::MenuActivationHandler on_activate;
    HMENU menu = nullptr;
    std::vector<std::shared_ptr<shell::MenuNode>> commands;  // command id - first id -> item
  };

  void build_bar();
  void destroy_bar();

  HWND window_;
  std::function<void(std::string_view)> run_in_page_;
  Shown bar_;
  Shown context_;
  HACCEL shortcuts_ = nullptr;
  std::vector<HBITMAP> bitmaps_;  // the bar's icon images, freed with the bar
};

}  // namespace quillmar::backend::win32
