#include "webview/webview_setup.h"

namespace quillmar::webview {

std::string browser_arguments(const settings::WindowSettings& window) {
  if (window.extra_runtime_arguments) return *window.extra_runtime_arguments;
  std::string arguments = DEFAULT_DISABLED_FEATURES;
  // Media may start without a click or key press.
  arguments.append(" ").append(AUTOPLAY_ARGUMENT);
  if (window.proxy_address) arguments.append(" --proxy-server=").append(*window.proxy_address);
  return arguments;
}

WebViewSetup make_webview_setup(const settings::WindowSettings& window, const LanguageLookup& language) {
  WebViewSetup setup;
  setup.runtime_folder = std::nullopt;
  setup.user_data_folder = window.webview_data_folder.value_or("");
  setup.browser_arguments = browser_arguments(window);
  setup.autoplay_without_gesture = !window.extra_runtime_arguments.has_value();
  if (language) {
    if (auto name = language()) setup.language = *name;
  }
  setup.switches.scripts = !window.scripts_disabled;
  setup.switches.developer_tools = window.developer_tools.value_or(false);
  setup.switches.zoom_control = window.zoom_shortcuts;
  setup.switches.user_agent = window.user_agent;
  setup.switches.external_drop = !window.shell_handles_file_drops;
  return setup;
}

MissingRuntimeDialog missing_runtime_dialog(std::string_view runtime_name, std::string_view download_url) {
  MissingRuntimeDialog dialog;
  dialog.title = "Error";
  dialog.first_line = "Could not find the " + std::string(runtime_name) + " Runtime.";
  dialog.link_lead = "Make sure it is installed or download it from ";
  dialog.download_url = std::string(download_url);
  dialog.last_line = "You may have it installed on another user account, but it is not available for this one.";
  return dialog;
}

}  // namespace quillmar::webview
