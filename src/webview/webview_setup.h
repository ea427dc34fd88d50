// WebViewSetup: the values a window's web view is created with.
//
// The browser-argument text is built exactly as the web-view runtime on Windows takes it; a
// backend applies what its engine can honour (WebKitGTK: media autoplay without a gesture). The
// language is the user's interface language; the switches turn off developer tools, zoom and
// gestures and keep the standard context menu. A switch an engine lacks is skipped without error.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "settings/app_settings.h"

namespace quillmar::webview {

// The log target of what the web view does and what happens to it, on every platform.
inline constexpr const char* LOG_TARGET = "quillmar::webview";

// The Edge features the launcher turns off by name whenever the settings give no arguments.
inline constexpr const char* DEFAULT_DISABLED_FEATURES = "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection";
inline constexpr const char* AUTOPLAY_ARGUMENT = "--autoplay-policy=no-user-gesture-required";

struct WebViewSwitches {
  bool scripts = true;
  bool status_bar = false;
  bool default_context_menus = true;
  bool developer_tools = false;
  bool zoom_control = false;
  bool pinch_zoom = false;
  bool swipe_navigation = false;
  std::optional<bool> browser_accelerator_keys;  // nullopt: the runtime's default
  bool non_client_region_support = true;
  std::optional<std::string> user_agent;         // nullopt: the runtime's own
  bool external_drop = false;                    // the shell takes file drops itself
};

struct WebViewSetup {
  std::optional<std::string> runtime_folder;  // nullopt: the runtime installed on the machine
  std::string user_data_folder;               // empty: the runtime's own default location
  std::string browser_arguments;
  bool autoplay_without_gesture = false;
  std::optional<std::string> language;        // a locale name such as "de-DE"
  WebViewSwitches switches;
};

// The hosts of the local server's addresses, which the web view always reaches directly: a proxy
// would answer for the server (or, on another machine, fail to reach it).
inline constexpr std::string_view LOOPBACK_HOSTS[] = {"localhost", "127.0.0.1", "[::1]"};

// `arguments` (browser arguments, separated by spaces) with loopback kept out of any proxy: each
// --proxy-bypass-list holds LOOPBACK_HOSTS and not the rule that would proxy loopback
// ("<-loopback>"), and arguments that name a --proxy-server without a bypass list get one. A
// proxy the runtime finds by itself (the system's settings, a PAC script) leaves loopback out by
// the runtime's own rules, which only "<-loopback>" undoes.
std::string with_loopback_direct(std::string_view arguments);

// The browser-argument text for a window: its own arguments when the settings give some, else
// the disabled features, then the autoplay policy, then a proxy where the settings name one;
// either way with loopback kept direct (with_loopback_direct).
std::string browser_arguments(const settings::WindowSettings& window);

using LanguageLookup = std::function<Result<std::string>()>;

WebViewSetup make_webview_setup(const settings::WindowSettings& window, const LanguageLookup& language);

// What the missing-runtime dialog says, for the runtime of this platform.
struct MissingRuntimeDialog {
  std::string title;         // "Error"
  std::string first_line;    // "Could not find the <runtime> Runtime."
  std::string link_lead;     // "Make sure it is installed or download it from "
  std::string download_url;  // shown as the link's text and opened when it is clicked
  std::string last_line;     // "You may have it installed on another user account, ..."
};

MissingRuntimeDialog missing_runtime_dialog(std::string_view runtime_name, std::string_view download_url);

}  // namespace quillmar::webview
