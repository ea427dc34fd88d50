// The shell's own facilities, registered by the shell ahead of the application's: app, event,
// image, menu, path, resources, webview, window. Their page operations are documented in
// docs/bridge.md.
#pragma once

#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "shell/facility.h"

namespace quillmar::shell {

// There is no tray facility: the compiled grant names the tray's operations, but the program has
// no tray icon, so each of them is answered "plugin tray not found".
std::vector<std::unique_ptr<Facility>> make_core_facilities();

std::unique_ptr<Facility> make_app_facility();
std::unique_ptr<Facility> make_event_facility();
std::unique_ptr<Facility> make_image_facility();
std::unique_ptr<Facility> make_menu_facility();
std::unique_ptr<Facility> make_path_facility();
std::unique_ptr<Facility> make_resources_facility();
std::unique_ptr<Facility> make_webview_facility();
std::unique_ptr<Facility> make_window_facility();

}  // namespace quillmar::shell
