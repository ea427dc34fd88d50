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

bool any_matches(const std::vector<std::string>& patterns, std::string_view label) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const std::string& pattern) { return wildcard_match(pattern, label); });
}

bool origin_matches(const CommandGrant& grant, const PageOrigin& origin) {
  if (grant.origin != origin.kind) return false;
  return grant.origin == OriginKind::Local || wildcard_match(grant.remote_pattern, origin.address);
}

}  // namespace

CommandAuthority::CommandAuthority(GrantTable allow, GrantTable deny,
                                   std::map<std::uint64_t, CommandScope> command_scopes,
                                   std::map<std::string, CommandScope> global_scopes, bool own_commands_checked)
    : allow_(std::move(allow)),
      deny_(std::move(deny)),
      command_scopes_(std::move(command_scopes)),
      global_scopes_(std::move(global_scopes)),
      own_commands_checked_(own_commands_checked) {}

bool CommandAuthority::allows(std::string_view full_name, std::string_view window_label,
                              std::string_view webview_label, const PageOrigin& origin) const {
  std::lock_guard lock(mutex_);
  if (deny_.find(full_name) != deny_.end()) return false;
  auto it = allow_.find(full_name);
  if (it == allow_.end()) return false;
  return std::any_of(it->second.begin(), it->second.end(), [&](const CommandGrant& grant) {
    return origin_matches(grant, origin) &&
           (any_matches(grant.webview_patterns, webview_label) || any_matches(grant.window_patterns, window_label));
  });
}

std::shared_ptr<const CommandAuthority> build_command_authority() {
  const CommandGrant main_window_local{OriginKind::Local, {}, {MAIN_WINDOW_LABEL}, {}, std::nullopt};
  GrantTable allow;
  for (const auto& area : granted_areas()) {
    for (const char* operation : area.operations) {
      allow.emplace(std::string(area.name) + "." + operation, std::vector<CommandGrant>{main_window_local});
    }
  }
  return std::make_shared<const CommandAuthority>(std::move(allow), GrantTable{},
                                                  std::map<std::uint64_t, CommandScope>{},
                                                  std::map<std::string, CommandScope>{}, /*own_commands_checked=*/false);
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

bool wildcard_match(std::string_view pattern, std::string_view text) {
  // Iterative glob matching with one backtracking point per '*'.
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace quillmar::settings
