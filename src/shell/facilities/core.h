// The shell's own facilities, registered by the shell ahead of the application's: app, event,
// image, menu, path, resources, webview, window. Their page operations are documented in
// docs/bridge.md.
#pragma once

#include <memory>
#include <vector>

#include "shell/facility.h"

namespace quillmar::shell {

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
