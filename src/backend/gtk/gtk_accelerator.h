// Menu shortcuts in GTK's terms: the accelerator text gtk_accelerator_parse reads.
#pragma once

#include <string>

#include "shell/menu_accelerator.h"

namespace quillmar::backend::gtk {

// "<Control><Shift>s" for Ctrl+Shift+S: modifiers in GTK's names, then the key's X keysym name.
std::string accelerator_text(const shell::Accelerator& accelerator);

}  // namespace quillmar::backend::gtk
