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
  // The key in the launcher's own names, which each backend maps to its toolkit's key codes:
  // "A".."Z", "0".."9", "F1".."F24", "Num0".."Num9", a named key ("Enter", "Tab", "Space",
  // "Backspace", "Delete", "Insert", "Escape", "Home", "End", "PageUp", "PageDown", "Up", "Down",
  // "Left", "Right", "Plus", "Minus", "PrintScreen", "Pause", "NumAdd", "NumSub", "NumMult",
  // "NumDiv", "NumDec") or one of the punctuation characters = , . / \ ; ' [ ] ` itself.
  std::string key;

  bool operator==(const Accelerator&) const = default;
};

// At most this many characters; anything longer is no shortcut anyone types.
constexpr std::size_t MAX_ACCELERATOR_LENGTH = 64;

// The error names the text and what is wrong with it: `invalid accelerator "Ctrl+Foo": unknown
// key "Foo"`.
Result<Accelerator> parse_accelerator(std::string_view text);

}  // namespace quillmar::shell
