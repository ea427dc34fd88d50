#include "settings/command_authority.h"

#include <algorithm>

#include "settings/app_settings.h"

namespace quillmar::settings {
namespace {

struct Area {
  const char* name;
  std::vector<const char*> operations;
};

// The default operation sets of the nine areas, taken whole.
const std::vector<Area>& granted_areas() {
  static const std::vector<Area> areas = {
      {"app", {"name", "version", "identifier", "bundle_type", "shell_version", "add_listener", "remove_listener"}},
      {"event", {"listen", "unlisten", "emit", "emit_to"}},
      {"image", {"from_rgba", "decode", "load", "rgba", "size"}},
      {"menu", {"new", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup",
                "create_default", "set_app_menu", "set_window_menu", "text", "set_text", "is_enabled",
                "set_enabled", "set_accelerator", "set_window_role", "set_help_role", "is_checked", "set_checked",
                "set_icon"}},
      {"path", {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename",
                "is_absolute"}},
      {"resources", {"close"}},
      {"tray", {"new", "get", "remove", "set_icon", "set_menu", "set_tooltip", "set_title", "set_visible",
                "set_temp_folder", "set_template_icon", "set_menu_on_left_click"}},
      {"webview", {"list", "position", "size", "toggle_devtools"}},
      {"window", {"list", "scale_factor", "client_position", "outer_position", "client_size", "outer_size",
                  "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated", "is_resizable",
                  "is_maximizable", "is_minimizable", "is_closable", "is_visible", "is_enabled",
                  "is_always_on_top", "title", "current_monitor", "primary_monitor", "monitor_at", "monitors",
                  "cursor_position", "theme", "toggle_maximize"}},
  };
  return areas;
}

}  // namespace

bool CommandAuthority::allows(std::string_view full_name, std::string_view window_label,
                              const PageOrigin& origin) const {
  auto it = allow_.find(full_name);
  if (it == allow_.end()) return false;
  return std::any_of(it->second.begin(), it->second.end(), [&](const CommandGrant& grant) {
    return grant.origin == origin.kind && grant.window_label == window_label;
  });
}

std::shared_ptr<const CommandAuthority> build_command_authority() {
  const CommandGrant main_window_local{OriginKind::Local, MAIN_WINDOW_LABEL};
  GrantTable allow;
  for (const auto& area : granted_areas()) {
    for (const char* operation : area.operations) {
      allow.emplace(std::string(area.name) + "." + operation, std::vector<CommandGrant>{main_window_local});
    }
  }
  return std::make_shared<const CommandAuthority>(std::move(allow));
}

PageOrigin classify_origin(std::string_view address, const AppSettings& settings) {
  PageOrigin origin{OriginKind::Remote, std::string(address)};
  auto url = parse_absolute_url(address);
  if (!url || !url->host) return origin;
  // The shell's own internal origin (INTERNAL_ORIGIN_HOST) is remote like any other: this program
  // serves nothing there, so whatever listens on loopback port 80 would get the grant otherwise.
  const Url& dist = settings.dist_url;
  if (url->scheme == dist.scheme && url->host == dist.host && url->port_or_default() == dist.port_or_default()) {
    origin.kind = OriginKind::Local;
  }
  return origin;
}

}  // namespace quillmar::settings
