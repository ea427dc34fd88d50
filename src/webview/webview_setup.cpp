#include "webview/webview_setup.h"

#include <algorithm>
#include <vector>

namespace quillmar::webview {

namespace {

constexpr std::string_view BYPASS_SWITCH = "--proxy-bypass-list=";
constexpr std::string_view PROXY_SWITCH = "--proxy-server=";
// The rule that would take loopback out of the runtime's own direct ones.
constexpr std::string_view PROXIED_LOOPBACK = "<-loopback>";

std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t end = std::min(text.find(separator, start), text.size());
    if (end > start) parts.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// One bypass list: its own rules without PROXIED_LOOPBACK, then the loopback hosts it lacks.
std::string bypass_list_with_loopback(std::string_view rules) {
  std::vector<std::string> kept;
  for (auto& rule : split(rules, ';')) {
    if (rule != PROXIED_LOOPBACK) kept.push_back(std::move(rule));
  }
  for (std::string_view host : LOOPBACK_HOSTS) {
    if (std::find(kept.begin(), kept.end(), host) == kept.end()) kept.emplace_back(host);
  }
  std::string joined;
  for (const auto& rule : kept) joined += (joined.empty() ? "" : ";") + rule;
  return joined;
}

}  // namespace

std::string with_loopback_direct(std::string_view arguments) {
  bool proxy = false, bypass = false;
  std::string out;
  for (auto& argument : split(arguments, ' ')) {
    if (argument.starts_with(PROXY_SWITCH)) proxy = true;
    if (argument.starts_with(BYPASS_SWITCH)) {
      bypass = true;
      argument = std::string(BYPASS_SWITCH) + bypass_list_with_loopback(argument.substr(BYPASS_SWITCH.size()));
    }
    out += (out.empty() ? "" : " ") + argument;
  }
  if (proxy && !bypass) out += std::string(" ") + std::string(BYPASS_SWITCH) + bypass_list_with_loopback("");
  return out;
}

std::string browser_arguments(const settings::WindowSettings& window) {
  if (window.extra_runtime_arguments) return with_loopback_direct(*window.extra_runtime_arguments);
  std::string arguments = DEFAULT_DISABLED_FEATURES;
  // Media may start without a click or key press.
  arguments.append(" ").append(AUTOPLAY_ARGUMENT);
  if (window.proxy_address) arguments.append(" ").append(PROXY_SWITCH).append(*window.proxy_address);
  return with_loopback_direct(arguments);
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
