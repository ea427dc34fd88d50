#include "shell/facilities/core.h"

namespace quillmar::shell {
namespace {

using enum PageGrant;

constexpr PageOperation TRAY_OPERATIONS[] = {
    {"new", nullptr, Granted},
    {"get", nullptr, Granted},
    {"remove", nullptr, Granted},
    {"set_icon", nullptr, Granted},
    {"set_menu", nullptr, Granted},
    {"set_tooltip", nullptr, Granted},
    {"set_title", nullptr, Granted},
    {"set_visible", nullptr, Granted},
    {"set_temp_folder", nullptr, Granted},
    {"set_template_icon", nullptr, Granted},
    {"set_menu_on_left_click", nullptr, Granted},
};

}  // namespace

std::span<const PageOperation> tray_operations() { return TRAY_OPERATIONS; }

std::vector<std::unique_ptr<Facility>> make_core_facilities() {
  std::vector<std::unique_ptr<Facility>> facilities;
  facilities.push_back(make_app_facility());
  facilities.push_back(make_event_facility());
  facilities.push_back(make_image_facility());
  facilities.push_back(make_menu_facility());
  facilities.push_back(make_path_facility());
  facilities.push_back(make_resources_facility());
  facilities.push_back(make_webview_facility());
  facilities.push_back(make_window_facility());
  return facilities;
}

}  // namespace quillmar::shell
