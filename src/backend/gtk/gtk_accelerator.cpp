#include "backend/gtk/gtk_accelerator.h"

#include <array>
#include <string_view>

namespace quillmar::backend::gtk {
namespace {

struct Keysym {
  std::string_view key;     // the launcher's name (shell::Accelerator::key)
  std::string_view keysym;  // X's name of the same key
};

constexpr std::array KEYSYMS = {
    Keysym{"Enter", "Return"},       Keysym{"Tab", "Tab"},
    Keysym{"Space", "space"},        Keysym{"Backspace", "BackSpace"},
    Keysym{"Delete", "Delete"},      Keysym{"Insert", "Insert"},
    Keysym{"Escape", "Escape"},      Keysym{"Home", "Home"},
    Keysym{"End", "End"},            Keysym{"PageUp", "Page_Up"},
    Keysym{"PageDown", "Page_Down"}, Keysym{"Up", "Up"},
    Keysym{"Down", "Down"},          Keysym{"Left", "Left"},
    Keysym{"Right", "Right"},        Keysym{"Plus", "plus"},
    Keysym{"Minus", "minus"},        Keysym{"PrintScreen", "Print"},
    Keysym{"Pause", "Pause"},        Keysym{"NumAdd", "KP_Add"},
    Keysym{"NumSub", "KP_Subtract"}, Keysym{"NumMult", "KP_Multiply"},
    Keysym{"NumDiv", "KP_Divide"},   Keysym{"NumDec", "KP_Decimal"},
    Keysym{"=", "equal"},            Keysym{",", "comma"},
    Keysym{".", "period"},           Keysym{"/", "slash"},
    Keysym{"\\", "backslash"},       Keysym{";", "semicolon"},
    Keysym{"'", "apostrophe"},       Keysym{"[", "bracketleft"},
    Keysym{"]", "bracketright"},     Keysym{"`", "grave"},
};

std::string keysym_name(const std::string& key) {
  // Letters are lower case in X's names; digits and F1..F24 are the same in both.
  if (key.size() == 1 && key[0] >= 'A' && key[0] <= 'Z') return std::string(1, static_cast<char>(key[0] - 'A' + 'a'));
  if (key.size() == 4 && key.starts_with("Num") && key[3] >= '0' && key[3] <= '9') return std::string("KP_") + key[3];
  for (const auto& entry : KEYSYMS) {
    if (entry.key == key) return std::string(entry.keysym);
  }
  return key;
}

}  // namespace

std::string accelerator_text(const shell::Accelerator& accelerator) {
  std::string out;
  if (accelerator.control) out += "<Control>";
  if (accelerator.shift) out += "<Shift>";
  if (accelerator.alt) out += "<Alt>";
  if (accelerator.super) out += "<Super>";
  return out + keysym_name(accelerator.key);
}

}  // namespace quillmar::backend::gtk
