// A long run of one launcher and one page: bridge calls across the granted areas, reloads of a
// page that creates and releases an image, a menu and a listener each time, and events the page
// hears (tests/e2e/pages/soak.html). Afterwards nothing granted was refused, every event was
// heard, the launcher and its web process are the ones that started, and the launcher holds as
// many descriptors and about as much memory as after the warm-up.
//
// `make test` runs a short version. bench/soak.sh runs the long one (a million calls, a thousand
// reloads, ten thousand events) by setting QUILLMAR_SOAK_CALLS, QUILLMAR_SOAK_RELOADS and
// QUILLMAR_SOAK_EVENTS. The figures of each checkpoint are printed either way.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "harness.h"
#include "launcher_test.h"

namespace quillmar::e2e {
namespace {

using nlohmann::json;

// A few descriptors open once and stay: the web engine's memory-pressure monitor opens seven
// (/proc/meminfo, /proc/zoneinfo, the cgroup's memory files) on its first look, some seconds
// into the run, which may fall after the warm-up. A leak grows with the reloads and calls, far
// past this.
constexpr long DESCRIPTOR_MARGIN = 8;
// Memory settles slowly: the allocator keeps freed pages, the toolkit grows caches once. Under
// AddressSanitizer freed blocks wait in its quarantine before reuse, which the launcher's
// ASAN_OPTIONS below bound. A leak of even 100 bytes a call is 100 MB after a million calls.
#if defined(__SANITIZE_ADDRESS__)
constexpr long RSS_MARGIN_KB = 64 * 1024;
#else
constexpr long RSS_MARGIN_KB = 32 * 1024;
#endif

long count_from_env(const char* name, long fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  return (*end == '\0' && value >= 0) ? value : fallback;
}

// A field of /proc/PID/status in kB ("VmRSS"), or -1.
long status_kb(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
  }
  return -1;
}

// What each open descriptor refers to ("socket:[123]", "anon_inode:[eventfd]", a path).
std::map<int, std::string> open_descriptors(pid_t pid) {
  std::map<int, std::string> open;
  std::error_code error;
  for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", error), end; !error && it != end;
       it.increment(error)) {
    std::error_code unreadable;
    open[std::stoi(it->path().filename().string())] = fs::read_symlink(it->path(), unreadable).string();
  }
  return open;
}

// The descriptors of `now` that `before` did not have, for the message of a failed check.
std::string new_descriptors(const std::map<int, std::string>& before, const std::map<int, std::string>& now) {
  std::string text;
  for (const auto& [fd, target] : now) {
    auto it = before.find(fd);
    if (it == before.end() || it->second != target) text += " " + std::to_string(fd) + "->" + target;
  }
  return text;
}

struct Figures {
  std::string checkpoint;
  long launcher_rss_kb = -1;
  long launcher_fds = -1;
  std::map<int, std::string> descriptors;
  std::vector<pid_t> web_processes;  // sorted
  long web_rss_kb = 0;               // all of them together
};

Figures read_figures(const std::string& checkpoint, pid_t launcher) {
  Figures f;
  f.checkpoint = checkpoint;
  f.launcher_rss_kb = status_kb(launcher, "VmRSS");
  f.descriptors = open_descriptors(launcher);
  f.launcher_fds = static_cast<long>(f.descriptors.size());
  f.web_processes = web_processes_of(launcher);
  std::sort(f.web_processes.begin(), f.web_processes.end());
  for (pid_t web : f.web_processes) f.web_rss_kb += status_kb(web, "VmRSS");
  return f;
}

class Soak : public LauncherTest {};

TEST_F(Soak, ManyCallsReloadsAndEventsLeaveTheLauncherAsItWas) {
  const long calls = count_from_env("QUILLMAR_SOAK_CALLS", 4000);
  const long reloads = count_from_env("QUILLMAR_SOAK_RELOADS", 40);
  const long events = count_from_env("QUILLMAR_SOAK_EVENTS", 500);

  Xvfb xvfb;
  Installation inst;
  const fs::path webroot = inst.root() / "webroot";
  fs::create_directories(webroot);
  std::ofstream(webroot / "soak.json") << json{{"calls", calls}, {"reloads", reloads}, {"events", events}}.dump();
  auto env = inst.environment(xvfb, {{"FIXTURE_PAGE", std::string(QUILLMAR_E2E_PAGES) + "/soak.html"},
                                     {"FIXTURE_WEBROOT", webroot.string()}});
  // Freed blocks wait in the sanitizer's quarantine before reuse; a small one keeps its memory
  // from hiding what the launcher itself keeps.
  env["ASAN_OPTIONS"] = "detect_leaks=0:quarantine_size_mb=8";
  auto launcher = inst.start(env);

  // The page's checkpoints come in order; each is reported once. Calls and reloads have a floor
  // rate far below any machine's, so a hang ends the wait rather than the test's time limit.
  auto checkpoint = [&](const std::string& name, std::chrono::milliseconds limit) {
    std::optional<json> found;
    poll_until(limit, [&] {
      if (read_file(inst.events_file()).find("soak-checkpoint") == std::string::npos) return false;
      for (auto& event : inst.events()) {
        if (event.value("event", "") == "soak-checkpoint" && event.value("name", "") == name) {
          found = event;
          return true;
        }
      }
      return false;
    });
    return found;
  };
  auto go_on = [&](const std::string& name) { std::ofstream(inst.control_file(), std::ios::app) << name << "\n"; };

  std::vector<Figures> figures;
  auto start = checkpoint("start", 120s + std::chrono::milliseconds(calls / 10 + reloads * 50));
  ASSERT_TRUE(start.has_value()) << inst.saw_instead("the soak page's warm-up");
  figures.push_back(read_figures("after the warm-up", launcher->pid()));
  go_on("start");
  auto after_calls = checkpoint("calls", 60s + std::chrono::milliseconds(calls * 2));
  ASSERT_TRUE(after_calls.has_value()) << inst.saw_instead("the soak page's calls");
  figures.push_back(read_figures("after " + std::to_string(calls) + " calls", launcher->pid()));
  go_on("calls");
  auto after_reloads = checkpoint("reloads", 60s + std::chrono::milliseconds(reloads * 500));
  ASSERT_TRUE(after_reloads.has_value()) << inst.saw_instead("the soak page's reloads");
  figures.push_back(read_figures("after " + std::to_string(reloads) + " reloads", launcher->pid()));
  go_on("reloads");
  auto done = checkpoint("done", 60s + std::chrono::milliseconds(events * 5));
  ASSERT_TRUE(done.has_value()) << inst.saw_instead("the soak page's events");
  figures.push_back(read_figures("after " + std::to_string(events) + " events", launcher->pid()));

  std::printf("soak: %ld calls, %ld reloads, %ld events; %ld bridge calls in all\n", calls, reloads, events,
              (*done)["state"].value("calls", 0L));
  std::printf("  %-24s %14s %10s %16s\n", "checkpoint", "launcher kB", "fds", "web processes kB");
  for (const auto& f : figures) {
    std::printf("  %-24s %14ld %10ld %16ld (%zu)\n", f.checkpoint.c_str(), f.launcher_rss_kb, f.launcher_fds,
                f.web_rss_kb, f.web_processes.size());
  }
  std::fflush(stdout);

  const json& state = (*done)["state"];
  EXPECT_EQ(state.value("refused", -1), 0) << "granted calls were refused: " << state["refusals"];
  EXPECT_EQ(state.value("reloadsDone", -1), reloads);
  EXPECT_EQ((*done).value("eventsHeard", -1L), events) << "events the page heard of the " << events << " emitted";

  const Figures& first = figures.front();
  const Figures& last = figures.back();
  EXPECT_TRUE(process_alive(launcher->pid())) << "the launcher ended during the soak";
  ASSERT_FALSE(first.web_processes.empty()) << "no web process below the launcher after the warm-up";
  EXPECT_EQ(last.web_processes, first.web_processes) << "the web processes at the end are not those of the start";
  for (pid_t web : first.web_processes) EXPECT_TRUE(process_alive(web)) << "web process " << web << " ended";
  EXPECT_LE(last.launcher_fds, first.launcher_fds + DESCRIPTOR_MARGIN)
      << "open descriptors: " << first.launcher_fds << " after the warm-up, " << last.launcher_fds
      << " at the end; new:" << new_descriptors(first.descriptors, last.descriptors);
  EXPECT_LE(last.launcher_rss_kb, first.launcher_rss_kb + RSS_MARGIN_KB)
      << "resident kB: " << first.launcher_rss_kb << " after the warm-up, " << last.launcher_rss_kb << " at the end";

  XClient x(xvfb.display());
  auto window = x.wait_for_window("Quillmar", 10s);
  ASSERT_TRUE(window.has_value()) << inst.saw_instead("the window \"Quillmar\"");
  close_and_expect_clean_exit(x, window->id, *launcher, inst);
}

}  // namespace
}  // namespace quillmar::e2e
