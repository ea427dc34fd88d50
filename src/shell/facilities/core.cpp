#include "shell/facilities/core.h"

namespace quillmar::shell {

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
