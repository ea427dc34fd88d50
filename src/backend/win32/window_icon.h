// The window's small (title-bar) icon, made from the settings' default window icon.
#pragma once

#include "backend/win32/win32_handles.h"
#include "platform/result.h"
#include "settings/app_settings.h"

namespace quillmar::backend::win32 {

// A 32-bit icon with the image's alpha channel; its mask is all opaque, because every system that
// draws 32-bit icons takes the transparency from the alpha channel instead.
Result<UniqueIcon> make_window_icon(const settings::IconImage& image);

}  // namespace quillmar::backend::win32
