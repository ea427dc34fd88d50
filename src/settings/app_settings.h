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
#include "settings/identity.h"
#include "settings/url.h"

namespace quillmar::settings {

inline constexpr const char* INDEX_PAGE = "index.html";
inline constexpr const char* MAIN_WINDOW_LABEL = "main";

// The options of one window that the program reads. build_app_settings sets each of them
// explicitly, so a window layer's own defaults never stand in for ours.
struct WindowSettings {
  std::string label;  // the window's unique name, by which the rest of the program finds it
  bool create_at_start = false;
  std::string start_page;  // resolved against dist_url by resolve_start_address
  std::string title;
  double width = 0;   // logical pixels of the content area
  double height = 0;  // logical pixels of the content area
  std::optional<double> x, y;  // none: the window system places the window
  bool center_on_screen = false;
  bool resizable = false, maximizable = false, minimizable = false, closable = false;
  bool full_screen_at_start = false;
  bool maximized_at_start = false;
  bool visible_at_start = false;
  bool focused_at_start = false;
  bool can_take_focus = false;
  bool title_bar_and_frame = false;
  bool always_on_top = false;
  bool left_out_of_taskbar = false;
  std::optional<std::string> user_agent;        // none: the web view's own
  bool shell_handles_file_drops = false;        // the page then sees no files dropped on it
  std::optional<std::string> proxy_address;
  bool zoom_shortcuts = false;
  std::optional<bool> developer_tools;          // not set: the web view's set-up decides
  bool scripts_disabled = false;
  std::optional<std::string> extra_runtime_arguments;  // none: the set-up's own arguments apply
  std::optional<std::string> webview_data_folder;      // none: the set-up's per-user folder
};

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre;
  std::string build;
  bool operator==(const SemVer&) const = default;
};

Result<SemVer> parse_semver(std::string_view text);

struct PackageIdentity {
  std::string name;  // the product name
  SemVer version;
};

// Straight-alpha RGBA pixels, rows top to bottom. Refers to constant data; never owns a copy.
struct IconImage {
  std::span<const std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The values the product fixes, and which therefore have no field here: no executable name
// override; the development address (http://localhost:8080/) is never loaded or contacted; no
// build-tool commands; the page-security switches are all off (no content security policy,
// development or otherwise, and none rewritten; no prototype freezing; no address scheme for local
// files; no isolation frame between page and shell; no capabilities beyond the compiled grant; no
// extra response headers); no global page object (the page reaches the shell only through the
// bridge); no tray icon, no private window-system interfaces, no toolkit application id; no
// application icon file; no page files carried in the executable; the package's authors and
// description are placeholders nothing shows. Packaging (installer formats, icons, the companion
// server beside the executable, the Windows web-view runtime downloaded by its bootstrapper rather
// than shipped in a fixed folder) is done by the build, not read at run time. Every other window
// option holds its plain value: no size limits, no overflow margin, opaque, with a drop shadow,
// not always at the bottom, on one virtual desktop, capturable, no window class of its own, no
// parent, no forced theme or background colour or material effect, the normal title bar with
// its title shown and its buttons where they are, no tab group, first click only activates, no
// private browsing, no browser extensions, no secure scheme for the internal origin, link
// previews allowed, input accessory bar shown, no data store identifier, no throttling policy,
// the web view's own scroll bars.
struct AppSettings {
  std::string identifier;  // reverse-domain form: the per-user folders, the page's identifier query
  std::vector<WindowSettings> windows;
  Url dist_url;            // where the window pages come from
  // Facility name -> settings document: empty, so every facility runs with its defaults, and none
  // reads it.
  std::map<std::string, std::string> facility_settings;
  PackageIdentity package;
  std::optional<IconImage> default_window_icon;
  // The permission set the bridge consults for every page request. Shared, never changed.
  std::shared_ptr<const CommandAuthority> permissions;

  const WindowSettings* find_window(std::string_view label) const;
};

// The address texts build_app_settings parses; a test seam lets them be replaced to prove that a
// parse failure is reported rather than ignored.
struct BuiltInTexts {
  std::string_view dist_url = "http://localhost:8787/";
  std::string_view version = PRODUCT_VERSION;
};

Result<AppSettings> build_app_settings(const BuiltInTexts& texts = {});

// The absolute address a window loads first: dist_url itself for exactly "index.html", otherwise
// the start page resolved against dist_url as a relative reference.
Result<Url> resolve_start_address(const WindowSettings& window, const AppSettings& settings);

}  // namespace quillmar::settings
