// The facilities' operation tables held against the compiled grant, against docs/bridge.md, and
// against what a local page of the main window is answered.
#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_backend.h"
#include "app/facilities/log_facility.h"
#include "app/facilities/shell_facility.h"
#include "settings/app_settings.h"
#include "settings/command_authority.h"
#include "shell/app.h"
#include "shell/facilities/core.h"

namespace quillmar::shell {
namespace {

using Names = std::set<std::string>;

// Every operation the page is granted, written out: local content, window main.
const Names GRANTED = {
    "app.name", "app.version", "app.identifier", "app.bundle_type", "app.shell_version", "app.add_listener",
    "app.remove_listener",
    "event.listen", "event.unlisten", "event.emit", "event.emit_to",
    "image.from_rgba", "image.decode", "image.load", "image.rgba", "image.size",
    "menu.new", "menu.append", "menu.prepend", "menu.insert", "menu.remove", "menu.remove_at", "menu.items",
    "menu.get", "menu.popup", "menu.create_default", "menu.set_app_menu", "menu.set_window_menu", "menu.text",
    "menu.set_text", "menu.is_enabled", "menu.set_enabled", "menu.set_accelerator", "menu.set_window_role",
    "menu.set_help_role", "menu.is_checked", "menu.set_checked", "menu.set_icon",
    "path.resolve_directory", "path.resolve", "path.normalize", "path.join", "path.dirname", "path.extname",
    "path.basename", "path.is_absolute",
    "resources.close",
    "tray.new", "tray.get", "tray.remove", "tray.set_icon", "tray.set_menu", "tray.set_tooltip", "tray.set_title",
    "tray.set_visible", "tray.set_temp_folder", "tray.set_template_icon", "tray.set_menu_on_left_click",
    "webview.list", "webview.position", "webview.size", "webview.toggle_devtools",
    "window.list", "window.scale_factor", "window.client_position", "window.outer_position", "window.client_size",
    "window.outer_size", "window.is_fullscreen", "window.is_minimized", "window.is_maximized", "window.is_focused",
    "window.is_decorated", "window.is_resizable", "window.is_maximizable", "window.is_minimizable",
    "window.is_closable", "window.is_visible", "window.is_enabled", "window.is_always_on_top", "window.title",
    "window.current_monitor", "window.primary_monitor", "window.monitor_at", "window.monitors",
    "window.cursor_position", "window.theme", "window.toggle_maximize",
};

// Granted, but nothing in this shell answers them.
const Names GRANTED_WITHOUT_HANDLER = {
    "tray.new", "tray.get", "tray.remove", "tray.set_icon", "tray.set_menu", "tray.set_tooltip", "tray.set_title",
    "tray.set_visible", "tray.set_temp_folder", "tray.set_template_icon", "tray.set_menu_on_left_click",
    "app.add_listener", "app.remove_listener", "webview.toggle_devtools",
};

// Answered by the shell, but never for the page.
const Names HANDLED_WITHOUT_GRANT = {
    "shell.open", "shell.run", "shell.spawn", "shell.write", "shell.kill", "log.log",
};

// The facilities the launcher registers: logging and child processes, then the shell's own.
std::vector<std::unique_ptr<Facility>> all_facilities() {
  std::vector<std::unique_ptr<Facility>> facilities;
  facilities.push_back(app::make_log_facility(
      app::LogFacilityEnv{[](const settings::AppSettings&) { return ok(); }, [](const logging::LogRecord&) {}}));
  facilities.push_back(app::make_shell_facility());
  for (auto& facility : make_core_facilities()) facilities.push_back(std::move(facility));
  return facilities;
}

std::string area_of(const std::string& full_name) { return full_name.substr(0, full_name.find('.')); }

// Every operation some facility answers, by its full name.
Names handled_by(const std::vector<std::unique_ptr<Facility>>& facilities) {
  Names handled;
  for (const auto& facility : facilities) {
    for (const auto& row : facility->operations()) {
      const std::string full = std::string(facility->name()) + "." + std::string(row.name);
      EXPECT_TRUE(handled.insert(full).second) << full << " has two rows";
      EXPECT_NE(row.run, nullptr) << full << ": a row without a handler";
    }
  }
  return handled;
}

Names granted_by_the_authority() {
  Names granted;
  const auto authority = settings::build_command_authority();
  for (const auto& [full, grants] : authority->allow_table()) granted.insert(full);
  return granted;
}

// The operation names docs/bridge.md gives each area: the backticked names in the first column
// of every table headed "operation" below a heading that is the area's name.
std::map<std::string, Names> documented_operations(const Names& area_names) {
  std::ifstream file(std::string(QUILLMAR_SOURCE_DIR) + "/docs/bridge.md");
  std::map<std::string, Names> documented;
  std::string line, area;
  std::size_t area_level = 0;
  bool in_operation_table = false;
  const std::regex heading(R"(^(#+)\s+(.*?)\s*$)");
  const std::regex name("`([a-z_]+)`");
  while (std::getline(file, line)) {
    std::smatch match;
    if (std::regex_match(line, match, heading)) {
      std::size_t level = match[1].length();
      if (area_names.count(match[2])) {
        area = match[2];
        area_level = level;
      } else if (level <= area_level) {
        area.clear();
        area_level = 0;
      }
      continue;
    }
    if (line.rfind('|', 0) != 0) {
      in_operation_table = false;
      continue;
    }
    std::string first_cell = line.substr(1, line.find('|', 1) - 1);
    if (first_cell.find("operation") != std::string::npos && first_cell.find('`') == std::string::npos) {
      in_operation_table = true;
      continue;
    }
    if (!in_operation_table || area.empty()) continue;
    for (std::sregex_iterator it(first_cell.begin(), first_cell.end(), name), end; it != end; ++it) {
      documented[area].insert((*it)[1]);
    }
  }
  return documented;
}

// The grant is the one policy; the facilities' rows say what is answered. Held against each
// other and against the document: a misspelt grant, a forgotten handler, a handler that the grant
// doesn't name or an undocumented operation fails here.
TEST(OperationTables, AgreeWithTheGrantTheDocumentAndEachOther) {
  ASSERT_EQ(GRANTED.size(), 88u);
  const Names granted = granted_by_the_authority();
  EXPECT_EQ(granted, GRANTED);

  auto facilities = all_facilities();
  const Names handled = handled_by(facilities);
  Names granted_without_handler, handled_without_grant;
  std::set_difference(granted.begin(), granted.end(), handled.begin(), handled.end(),
                      std::inserter(granted_without_handler, granted_without_handler.end()));
  std::set_difference(handled.begin(), handled.end(), granted.begin(), granted.end(),
                      std::inserter(handled_without_grant, handled_without_grant.end()));
  EXPECT_EQ(granted_without_handler, GRANTED_WITHOUT_HANDLER);
  EXPECT_EQ(handled_without_grant, HANDLED_WITHOUT_GRANT);

  // The document names every operation a page can reach: the granted ones and the answered ones.
  std::map<std::string, Names> named;
  Names area_names;
  for (const auto& full : granted) named[area_of(full)].insert(full.substr(full.find('.') + 1));
  for (const auto& full : handled) named[area_of(full)].insert(full.substr(full.find('.') + 1));
  for (const auto& [area, names] : named) area_names.insert(area);
  EXPECT_EQ(documented_operations(area_names), named);
}

// What a local page in the main window is answered for every operation it can name, through the
// whole shell with the launcher's facilities: a handler's own answer, the not-found texts where
// nothing answers, the refusal for what the page isn't granted. Arguments are empty, so the
// handlers that need some answer with their argument errors.
TEST(OperationTables, ALocalPageIsAnsweredAsTheTablesSay) {
  auto backend = std::make_unique<testing::FakeBackend>(std::make_shared<testing::FakeLog>());
  auto* fake = backend.get();
  Assembly assembly;
  for (auto& facility : all_facilities()) {
    if (facility->name() == "log" || facility->name() == "shell") assembly.facility(std::move(facility));
  }
  auto app = std::move(assembly).build(settings::build_app_settings().value(), std::move(backend));
  ASSERT_TRUE(app.ok()) << app.error().message;

  auto reference = all_facilities();
  const Names handled = handled_by(reference);
  Names facility_names, reachable = GRANTED;
  for (const auto& facility : reference) facility_names.insert(std::string(facility->name()));
  reachable.insert(handled.begin(), handled.end());
  fake->loop_body = [&] {
    for (const auto& full : reachable) {
      auto answer = fake->send_page_request(PageRequest{fake->page_key, full, "{}", testing::PAGE_DOCUMENT, "main", "main"});
      ASSERT_TRUE(answer.has_value()) << full;
      std::string expected_refusal;
      if (GRANTED.count(full) == 0) {
        expected_refusal = "Command " + full + " not allowed by ACL";
      } else if (facility_names.count(area_of(full)) == 0) {
        expected_refusal = "plugin " + area_of(full) + " not found";
      } else if (handled.count(full) == 0) {
        expected_refusal = "Command " + full + " not found";
      }
      if (!expected_refusal.empty()) {
        EXPECT_FALSE(answer->ok) << full;
        EXPECT_EQ(answer->body, expected_refusal) << full;
      } else {
        EXPECT_EQ(answer->body.find("not allowed by ACL"), std::string::npos) << full << ": " << answer->body;
        EXPECT_NE(answer->body, "Command " + full + " not found") << full;
        EXPECT_NE(answer->body, "plugin " + area_of(full) + " not found") << full;
      }
    }
  };
  app->run();
}

}  // namespace
}  // namespace quillmar::shell
