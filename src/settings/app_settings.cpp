#include "settings/app_settings.h"

#include <charconv>

#include "settings/default_window_icon.h"

namespace quillmar::settings {
namespace {

WindowSettings main_window_settings() {
  WindowSettings w;
  w.label = MAIN_WINDOW_LABEL;
  w.create_at_start = true;
  w.start_page = INDEX_PAGE;
  w.title = "Quillmar";
  w.width = 800.0;
  w.height = 600.0;
  w.x = std::nullopt;
  w.y = std::nullopt;
  w.center = false;
  w.min_width = w.min_height = w.max_width = w.max_height = std::nullopt;
  w.prevent_overflow_margin = std::nullopt;
  w.resizable = w.maximizable = w.minimizable = w.closable = true;
  w.fullscreen = false;
  w.maximized = false;
  w.visible = true;
  w.focused = true;
  w.focusable = true;
  w.decorations = true;
  w.transparent = false;
  w.shadow = true;
  w.always_on_top = w.always_on_bottom = false;
  w.visible_on_all_workspaces = false;
  w.content_protected = false;
  w.skip_taskbar = false;
  w.window_class = std::nullopt;
  w.parent = std::nullopt;
  w.theme = std::nullopt;
  w.background_color = std::nullopt;
  w.window_effects = std::nullopt;
  w.title_bar_style = TitleBarStyle::Normal;
  w.traffic_light_offset = std::nullopt;
  w.hidden_title = false;
  w.accept_first_mouse = false;
  w.tabbing_identifier = std::nullopt;
  w.user_agent = std::nullopt;
  w.drag_drop_enabled = true;
  w.incognito = false;
  w.proxy_url = std::nullopt;
  w.zoom_hotkeys_enabled = false;
  w.browser_extensions_enabled = false;
  w.use_https_scheme = false;
  w.devtools = std::nullopt;
  w.javascript_disabled = false;
  w.allow_link_preview = true;
  w.disable_input_accessory_view = false;
  w.additional_browser_args = std::nullopt;
  w.data_directory = std::nullopt;
  w.data_store_identifier = std::nullopt;
  w.background_throttling = std::nullopt;
  w.scroll_bar_style = ScrollBarStyle::Default;
  return w;
}

Result<std::uint64_t> parse_number(std::string_view text) {
  if (text.empty() || (text.size() > 1 && text.front() == '0')) return make_error("invalid number");
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return make_error("invalid number");
  return value;
}

}  // namespace

Result<SemVer> parse_semver(std::string_view text) {
  SemVer version;
  std::string_view rest = text;
  if (auto plus = rest.find('+'); plus != std::string_view::npos) {
    version.build = std::string(rest.substr(plus + 1));
    if (version.build.empty()) return make_error("empty build metadata in version \"" + std::string(text) + "\"");
    rest = rest.substr(0, plus);
  }
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    version.pre = std::string(rest.substr(dash + 1));
    if (version.pre.empty()) return make_error("empty pre-release in version \"" + std::string(text) + "\"");
    rest = rest.substr(0, dash);
  }
  std::uint64_t* parts[] = {&version.major, &version.minor, &version.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    auto dot = rest.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) {
      return make_error("version \"" + std::string(text) + "\" is not major.minor.patch");
    }
    auto number = parse_number(rest.substr(0, dot));
    if (!number) return make_error(number.error().message + " in version \"" + std::string(text) + "\"");
    *parts[i] = *number;
    rest = i < 2 ? rest.substr(dot + 1) : std::string_view{};
  }
  return version;
}

const WindowSettings* AppSettings::find_window(std::string_view label) const {
  for (const auto& window : windows) {
    if (window.label == label) return &window;
  }
  return nullptr;
}

Result<AppSettings> build_app_settings(const BuiltInTexts& texts) {
  AppSettings s;
  s.product_name = "Quillmar";
  s.main_binary_name = std::nullopt;
  s.version = "2.0.0";
  s.identifier = "com.qe.quillmar";

  s.windows.push_back(main_window_settings());

  auto dev_url = parse_absolute_url(texts.dev_url);
  if (!dev_url) return make_error("invalid development address: " + dev_url.error().message);
  auto dist_url = parse_absolute_url(texts.dist_url);
  if (!dist_url) return make_error("invalid distribution address: " + dist_url.error().message);
  s.dev_url = std::move(dev_url).value();
  s.dist_url = std::move(dist_url).value();

  s.bundle.active = true;
  s.bundle.targets = "all";
  s.bundle.create_updater_artifacts = false;
  s.bundle.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.ico"};
  s.bundle.external_binaries = {"bin/lan-server"};
  s.bundle.use_local_tools_dir = false;
  s.bundle.windows.webview_install_mode = WebviewInstallMode::DownloadBootstrapper;
  s.bundle.windows.silent = true;
  s.bundle.windows.allow_downgrades = true;
  s.bundle.windows.tsp = false;
  s.security = SecuritySettings{};
  s.with_global_page_object = false;
  s.tray_icon = false;
  s.mac_os_private_api = false;
  s.enable_gtk_app_id = false;
  s.facility_settings.clear();

  auto version = parse_semver(texts.version);
  if (!version) return make_error("invalid package version: " + version.error().message);
  s.package.name = *s.product_name;
  s.package.version = std::move(version).value();
  s.package.authors = "The Quillmar developers";
  s.package.description = "Desktop launcher for the lan-server web interface";
  s.package.library_name = "app";

  s.permissions = build_command_authority();

  s.default_window_icon = IconImage{DEFAULT_WINDOW_ICON_RGBA, DEFAULT_WINDOW_ICON_WIDTH, DEFAULT_WINDOW_ICON_HEIGHT};
  s.app_icon = std::nullopt;
  s.assets.clear();
  return s;
}

Result<Url> resolve_start_address(const WindowSettings& window, const AppSettings& settings) {
  if (window.start_page == INDEX_PAGE) return settings.dist_url;
  auto resolved = resolve_reference(settings.dist_url, window.start_page);
  if (!resolved) return make_error("cannot resolve start page \"" + window.start_page + "\": " + resolved.error().message);
  return resolved;
}

}  // namespace quillmar::settings
