// Keyboard shortcuts of menu items, as pages write them: modifiers and one key joined by "+",
// e.g. "CmdOrCtrl+Shift+S", "Alt+F4", "F5", "Ctrl+Plus".
//
// Names are case-insensitive and may have spaces around them. Modifiers: Ctrl/Control,
// Shift, Alt/Option, Super/Cmd/Command/Meta, and CmdOrCtrl/CommandOrControl (Control here, where
// there is no Command key). Keys: letters, digits, F1–F24, named keys (Enter, Tab, Space,
// Backspace, Delete, Insert, Escape, Home, End, PageUp, PageDown, Up, Down, Left, Right, Plus,
// Minus, ...) and the punctuation characters themselves (",", ".", "/", "=", "-", ...).
#pragma once

#include <string>
#include <string_view>

#include "platform/result.h"

namespace quillmar::shell {

struct Accelerator {
  bool control = false;
  bool shift = false;
  bool alt = false;
  bool super = false;
  // The key's X keysym name, the form GTK's accelerator strings use: "s", "F4", "Page_Up", "plus".
  std::string key;

  bool operator==(const Accelerator&) const = default;
};

// At most this many characters; anything longer is no shortcut anyone types.
constexpr std::size_t MAX_ACCELERATOR_LENGTH = 64;

// The error names the text and what is wrong with it: `invalid accelerator "Ctrl+Foo": unknown
// key "Foo"`.
Result<Accelerator> parse_accelerator(std::string_view text);

// The form gtk_accelerator_parse reads: "<Control><Shift>s".
std::string gtk_accelerator_name(const Accelerator& accelerator);

}  // namespace quillmar::shell
