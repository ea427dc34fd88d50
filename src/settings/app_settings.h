// AppSettings: the launcher's compiled-in, read-only settings record.
//
// Every value is a constant of the program; build_app_settings puts them into one record once at
// start-up (on the settings thread) and nothing writes it afterwards, so it is shared between
// threads without a lock. Nothing here is read from a file, the environment or the command line.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/result.h"
#include "settings/command_authority.h"
#include "settings/url.h"

namespace quillmar::settings {

inline constexpr const char* INDEX_PAGE = "index.html";
inline constexpr const char* MAIN_WINDOW_LABEL = "main";

enum class TitleBarStyle { Normal };
enum class ScrollBarStyle { Default };

// Every option of one window. build_app_settings sets each field explicitly, so a window layer's
// own defaults never stand in for ours.
struct WindowSettings {
  std::string label;
  bool create_at_start = false;
  std::string start_page;
  std::string title;
  double width = 0;   // logical pixels of the content area
  double height = 0;  // logical pixels of the content area
  std::optional<double> x, y;
  bool center = false;
  std::optional<double> min_width, min_height, max_width, max_height;
  std::optional<double> prevent_overflow_margin;
  bool resizable = false, maximizable = false, minimizable = false, closable = false;
  bool fullscreen = false;
  bool maximized = false;
  bool visible = false;
  bool focused = false;
  bool focusable = false;
  bool decorations = false;
  bool transparent = false;
  bool shadow = false;
  bool always_on_top = false, always_on_bottom = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  std::optional<std::string> window_class;
  std::optional<std::string> parent;
  std::optional<std::string> theme;
  std::optional<std::string> background_color;
  std::optional<std::string> window_effects;
  TitleBarStyle title_bar_style = TitleBarStyle::Normal;
  std::optional<double> traffic_light_offset;
  bool hidden_title = false;
  bool accept_first_mouse = false;
  std::optional<std::string> tabbing_identifier;
  std::optional<std::string> user_agent;
  bool drag_drop_enabled = false;
  bool incognito = false;
  std::optional<std::string> proxy_url;
  bool zoom_hotkeys_enabled = false;
  bool browser_extensions_enabled = false;
  bool use_https_scheme = false;
  std::optional<bool> devtools;
  bool javascript_disabled = false;
  bool allow_link_preview = false;
  bool disable_input_accessory_view = false;
  std::optional<std::string> additional_browser_args;
  std::optional<std::string> data_directory;
  std::optional<std::string> data_store_identifier;
  std::optional<std::string> background_throttling;
  ScrollBarStyle scroll_bar_style = ScrollBarStyle::Default;
};

struct SecuritySettings {
  std::optional<std::string> csp;
  std::optional<std::string> dev_csp;
  bool dangerous_disable_asset_csp_modification = false;
  bool freeze_prototype = false;
  bool asset_protocol_enabled = false;
  std::vector<std::string> asset_protocol_scope;
  std::optional<std::string> pattern_isolation;
  std::vector<std::string> capabilities;
  std::optional<std::map<std::string, std::string>> headers;
};

enum class WebviewInstallMode { DownloadBootstrapper, EmbedBootstrapper, OfflineInstaller, FixedRuntime, Skip };

struct WindowsInstallerSettings {
  WebviewInstallMode webview_install_mode = WebviewInstallMode::DownloadBootstrapper;
  bool silent = true;
  std::optional<std::string> fixed_runtime_path;  // only for FixedRuntime
  bool allow_downgrades = false;
  std::optional<std::string> digest_algorithm, certificate_thumbprint, timestamp_url;
  bool tsp = false;
  std::optional<std::string> sign_command;
  std::optional<std::string> wix, nsis;
};

struct BundleSettings {
  bool active = false;
  std::string targets;  // "all"
  bool create_updater_artifacts = false;
  std::optional<std::string> publisher, homepage, copyright, license, license_file, category;
  std::optional<std::string> short_description, long_description;
  std::vector<std::string> file_associations;
  std::vector<std::string> icons;
  std::vector<std::string> resources;
  std::vector<std::string> external_binaries;
  bool use_local_tools_dir = false;
  WindowsInstallerSettings windows;
};

struct BuildSettings {
  std::optional<std::string> before_dev_command, before_build_command, before_bundle_command;
  std::optional<std::string> runner;
  std::vector<std::string> features;
  std::vector<std::string> additional_watch_folders;
  bool remove_unused_commands = false;
};

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre;
  std::string build;
  bool operator==(const SemVer&) const = default;
};

Result<SemVer> parse_semver(std::string_view text);

struct PackageIdentity {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string library_name;
};

// Straight-alpha RGBA pixels, rows top to bottom. Refers to constant data; never owns a copy.
struct IconImage {
  std::span<const std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct AppSettings {
  std::optional<std::string> product_name;
  std::optional<std::string> main_binary_name;
  std::optional<std::string> version;
  std::string identifier;
  std::vector<WindowSettings> windows;
  std::optional<Url> dev_url;
  Url dist_url;
  BuildSettings build;
  SecuritySettings security;
  bool with_global_page_object = false;
  bool tray_icon = false;
  bool mac_os_private_api = false;
  bool enable_gtk_app_id = false;
  BundleSettings bundle;
  std::map<std::string, std::string> facility_settings;  // facility name -> settings document
  PackageIdentity package;
  std::optional<IconImage> default_window_icon;
  std::optional<std::vector<std::uint8_t>> app_icon;
  std::map<std::string, std::vector<std::uint8_t>> assets;  // page path -> bytes; empty
  // The permission set the bridge consults for every page request. Shared, never changed.
  std::shared_ptr<const CommandAuthority> permissions;

  const WindowSettings* find_window(std::string_view label) const;
};

// The address texts build_app_settings parses; a test seam lets them be replaced to prove that a
// parse failure is reported rather than ignored.
struct BuiltInTexts {
  std::string_view dev_url = "http://localhost:8080/";
  std::string_view dist_url = "http://localhost:8787/";
  std::string_view version = "2.0.0";
};

Result<AppSettings> build_app_settings(const BuiltInTexts& texts = {});

// The absolute address a window loads first: dist_url itself for exactly "index.html", otherwise
// the start page resolved against dist_url as a relative reference.
Result<Url> resolve_start_address(const WindowSettings& window, const AppSettings& settings);

}  // namespace quillmar::settings
