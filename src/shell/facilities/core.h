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

std::vector<std::unique_ptr<Facility>> make_core_facilities();

// The tray area: the compiled grant names its operations, but the program has no tray icon and
// the shell registers no tray facility, so each of them is answered "plugin tray not found".
inline constexpr std::string_view TRAY_AREA = "tray";
std::span<const PageOperation> tray_operations();

std::unique_ptr<Facility> make_app_facility();
std::unique_ptr<Facility> make_event_facility();
std::unique_ptr<Facility> make_image_facility();
std::unique_ptr<Facility> make_menu_facility();
std::unique_ptr<Facility> make_path_facility();
std::unique_ptr<Facility> make_resources_facility();
std::unique_ptr<Facility> make_webview_facility();
std::unique_ptr<Facility> make_window_facility();

}  // namespace quillmar::shell
