#include "harness.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <sstream>
#include <utility>

namespace quillmar::e2e {
namespace {

// Become the reaper of every orphan we leave behind, once, before the first test.
const bool g_subreaper = harness::become_child_subreaper();

}  // namespace

Installation::Installation() : Installation(Options{}) {}

Installation::Installation(Options options) {
  fs::create_directories(folder());
  fs::create_directories(home());
  fs::create_directories(data_home());
  fs::copy_file(QUILLMAR_LAUNCHER, launcher());
  // The web-process extension lies in the run-time folder beside the launcher.
  fs::copy(fs::path(QUILLMAR_LAUNCHER).parent_path() / "web-extensions", folder() / "web-extensions",
           fs::copy_options::recursive);
  if (options.with_server) {
    fs::copy_file(options.with_lan_server ? QUILLMAR_LAN_SERVER : QUILLMAR_FIXTURE_SERVER, folder() / "lan-server");
  }
  if (options.with_workdir && options.with_lan_server) {
    fs::copy(fs::path(QUILLMAR_LAN_SERVER).parent_path() / "_up_", workdir(), fs::copy_options::recursive);
  } else if (options.with_workdir) {
    fs::create_directories(workdir());
  }
}

std::map<std::string, std::string> Installation::environment(const Xvfb& session,
                                                              const std::map<std::string, std::string>& fixture) const {
  auto env = harness::minimal_environment();
  env["HOME"] = home().string();
  env["XDG_DATA_HOME"] = data_home().string();
  env["XDG_CONFIG_HOME"] = (root() / "config").string();
  env["XDG_CACHE_HOME"] = (root() / "cache").string();
  env["XDG_RUNTIME_DIR"] = root().string();
  env["DISPLAY"] = session.display();
  display_ = session.display();
  env["DBUS_SESSION_BUS_ADDRESS"] = session.session_bus();
  env["NO_AT_BRIDGE"] = "1";
  env["FIXTURE_RECORD"] = record_file().string();
  env["FIXTURE_EVENTS"] = events_file().string();
  env["FIXTURE_CONTROL"] = control_file().string();
  // Leak checking would only report the toolkit's process-lifetime allocations.
  env["ASAN_OPTIONS"] = "detect_leaks=0";
  for (const auto& [k, v] : fixture) env[k] = v;
  return env;
}

std::unique_ptr<Process> Installation::start(const std::map<std::string, std::string>& env) const {
  return std::make_unique<Process>(launcher(), std::vector<std::string>{}, env, root(), root() / "launcher.out",
                                   root() / "launcher.err");
}

std::string Installation::launcher_stdout() const { return read_file(root() / "launcher.out"); }
std::string Installation::launcher_stderr() const { return read_file(root() / "launcher.err"); }

std::optional<nlohmann::json> Installation::record() const {
  if (!fs::exists(record_file())) return std::nullopt;
  return nlohmann::json::parse(read_file(record_file()));
}

std::optional<nlohmann::json> Installation::wait_for_record(std::chrono::milliseconds limit) const {
  std::optional<nlohmann::json> found;
  poll_until(limit, [&] { return (found = record()).has_value(); });
  return found;
}

std::vector<nlohmann::json> Installation::events() const { return harness::read_json_lines(events_file()); }

std::optional<nlohmann::json> Installation::wait_for_event(const std::function<bool(const nlohmann::json&)>& match,
                                                           std::chrono::milliseconds limit) const {
  std::optional<nlohmann::json> found;
  poll_until(limit, [&] {
    for (auto& event : events()) {
      if (match(event)) {
        found = event;
        return true;
      }
    }
    return false;
  });
  return found;
}

fs::path artefact_path(std::string_view what) {
  std::string name = "test";
  if (const auto* info = ::testing::UnitTest::GetInstance()->current_test_info()) {
    name = std::string(info->test_suite_name()) + "." + info->name();
  }
  name += "-" + std::string(what);
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_') c = '_';
  }
  fs::create_directories(QUILLMAR_E2E_ARTIFACTS);
  return fs::path(QUILLMAR_E2E_ARTIFACTS) / (name + ".png");
}

namespace {

std::string last_lines(const std::string& text, std::size_t count) {
  std::size_t at = text.size();
  for (std::size_t n = 0; n <= count && at != std::string::npos && at > 0; ++n) at = text.rfind('\n', at - 1);
  return at == std::string::npos || at == 0 ? text : text.substr(at + 1);
}

}  // namespace

bool Installation::release_pages_after_hand_over(std::chrono::milliseconds limit, const std::string& order) const {
  bool handed_over = poll_until(limit, [&] {
    std::istringstream lines(launcher_stdout());
    std::string line;
    int started = 0;
    bool committed_since = false, startup_page = false;
    while (std::getline(lines, line)) {
      if (line.find("[quillmar::webview][DEBUG] showing the start-up page") != std::string::npos) {
        startup_page = true;  // its own load is next, and it is no hand-over
      } else if (line.find("[quillmar::webview][DEBUG] load started") != std::string::npos) {
        if (!std::exchange(startup_page, false)) ++started;
        committed_since = false;
      } else if (line.find("[quillmar::webview][DEBUG] load committed: http://localhost:8787/") != std::string::npos) {
        committed_since = true;
      }
    }
    return started >= 2 && committed_since;
  });
  if (handed_over) set_control(order);
  return handed_over;
}

void Installation::set_control(const std::string& order) const {
  // Whole or not at all: a page reading it meanwhile sees the old order or the new one.
  const fs::path next = control_file().string() + ".next";
  std::ofstream(next) << order << "\n";
  fs::rename(next, control_file());
}

std::string Installation::saw_instead(std::string_view waited_for) const {
  std::ostringstream out;
  out << "waited for " << waited_for << "; saw instead:\n";
  const std::string err = launcher_stderr();
  out << "--- launcher stderr (last 40 lines) ---\n" << (err.empty() ? "(empty)\n" : last_lines(err, 40));
  const std::string log = launcher_stdout();
  out << "--- launcher log (last 20 lines) ---\n" << (log.empty() ? "(empty)\n" : last_lines(log, 20));
  auto start_record = record();
  out << "--- fixture record ---\n" << (start_record ? start_record->dump() : "(none: the server never started)") << "\n";
  std::vector<nlohmann::json> reports, requests, other;
  for (auto& e : events()) {
    const std::string kind = e.value("kind", "");
    (kind == "report" ? reports : kind == "request" ? requests : other).push_back(std::move(e));
  }
  auto tail = [&out](const char* title, const std::vector<nlohmann::json>& list, std::size_t count) {
    out << "--- " << title << " (" << list.size() << ", last " << count << ") ---\n";
    for (std::size_t i = list.size() > count ? list.size() - count : 0; i < list.size(); ++i) {
      std::string line = list[i].dump();
      out << (line.size() > 400 ? line.substr(0, 400) + "..." : line) << "\n";
    }
  };
  tail("page reports", reports, 8);
  out << "--- requests (" << requests.size() << ", last 8) ---\n";
  for (std::size_t i = requests.size() > 8 ? requests.size() - 8 : 0; i < requests.size(); ++i) {
    const auto& r = requests[i];
    const auto& headers = r.value("headers", nlohmann::json::object());
    out << r.value("method", "?") << " " << r.value("target", r.value("path", "?")) << " (referrer "
        << headers.value("Referer", "none") << ", for " << headers.value("Sec-Fetch-Dest", "?") << ")\n";
  }
  tail("fixture events", other, 12);
  if (!display_.empty()) {
    fs::path png = artefact_path("saw-instead");
    XClient(display_).save_screenshot(png);
    out << "--- screenshot --- " << png.string() << (fs::exists(png) ? "\n" : " (could not be taken)\n");
  }
  return out.str();
}

}  // namespace quillmar::e2e
