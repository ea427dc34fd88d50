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
  w.center_on_screen = false;
  w.resizable = w.maximizable = w.minimizable = w.closable = true;
  w.full_screen_at_start = false;
  w.maximized_at_start = false;
  w.visible_at_start = true;
  w.focused_at_start = true;
  w.can_take_focus = true;
  w.title_bar_and_frame = true;
  w.always_on_top = false;
  w.left_out_of_taskbar = false;
  w.user_agent = std::nullopt;
  w.shell_handles_file_drops = true;
  w.proxy_address = std::nullopt;
  w.zoom_shortcuts = false;
  w.developer_tools = std::nullopt;
  w.scripts_disabled = false;
  w.extra_runtime_arguments = std::nullopt;
  w.webview_data_folder = std::nullopt;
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
  s.identifier = std::string(IDENTIFIER);
  s.windows.push_back(main_window_settings());

  auto dist_url = parse_absolute_url(texts.dist_url);
  if (!dist_url) return make_error("invalid distribution address: " + dist_url.error().message);
  s.dist_url = std::move(dist_url).value();
  s.facility_settings.clear();

  auto version = parse_semver(texts.version);
  if (!version) return make_error("invalid package version: " + version.error().message);
  s.package.name = std::string(PRODUCT_NAME);
  s.package.version = std::move(version).value();

  s.permissions = build_command_authority();
  s.default_window_icon = IconImage{DEFAULT_WINDOW_ICON_RGBA, DEFAULT_WINDOW_ICON_WIDTH, DEFAULT_WINDOW_ICON_HEIGHT};
  return s;
}

Result<Url> resolve_start_address(const WindowSettings& window, const AppSettings& settings) {
  if (window.start_page == INDEX_PAGE) return settings.dist_url;
  auto resolved = resolve_reference(settings.dist_url, window.start_page);
  if (!resolved) return make_error("cannot resolve start page \"" + window.start_page + "\": " + resolved.error().message);
  return resolved;
}

}  // namespace quillmar::settings
