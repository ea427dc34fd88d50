// What the end-to-end tests of the launcher share: the fixture that keeps their runs apart, and
// the launcher's environment for one of the test pages in tests/e2e/pages.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "harness.h"

namespace quillmar::e2e {

// The window's start address, the server's root page.
inline const std::string START_ADDRESS = "http://localhost:8787/";

// A match for the fixture's events: a test page's report of `event` (and whatever `more` asks).
inline auto report_matching(const std::string& event, const std::function<bool(const nlohmann::json&)>& more = nullptr) {
  return [event, more](const nlohmann::json& e) {
    return e.value("kind", "") == "report" && e.value("event", "") == event && (!more || more(e));
  };
}
// A match for the fixture's own events of one kind ("listening", "request", ...).
inline auto kind_is(const std::string& kind) {
  return [kind](const nlohmann::json& e) { return e.value("kind", "") == kind; };
}

// The launcher's log lines in which the toolkit complains (GLib's messages go to the launcher's
// log under their domain): a warning or a critical of GLib, GObject, GDK or GTK, such as a
// destroyed widget touched.
inline std::vector<std::string> toolkit_complaints(const Installation& inst) {
  static const std::regex complaint(R"(\]\[(GLib|GLib-GObject|GLib-GIO|Gdk|Gtk)\]\[(WARN|ERROR)\] )");
  std::istringstream in(inst.launcher_stdout());
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (std::regex_search(line, complaint)) lines.push_back(line);
  }
  return lines;
}

// A screenshot of the display in the artefacts folder, as `name`.png.
inline void save_artifact(XClient& x, const std::string& name) {
  fs::create_directories(QUILLMAR_E2E_ARTIFACTS);
  x.save_screenshot(fs::path(QUILLMAR_E2E_ARTIFACTS) / (name + ".png"));
}

// Closes the window like a window manager would and expects the launcher to end with status 0.
inline void close_and_expect_clean_exit(XClient& x, unsigned long window, Process& launcher, const Installation& inst) {
  x.request_close(window);
  auto status = launcher.wait_for_exit(60s);
  ASSERT_TRUE(status.has_value()) << inst.saw_instead("the launcher to end after the close request");
  EXPECT_TRUE(WIFEXITED(*status)) << "wait status " << *status;
  EXPECT_EQ(WEXITSTATUS(*status), 0);
}

// A test that starts the launcher: nothing else may listen on the server's port before it (the
// launcher would hand its window to that instead), and whatever it started and the launcher left
// running is reaped after it. `Base` is ::testing::Test or a parameterized test.
template <class Base>
class LauncherTestOf : public Base {
 protected:
  void SetUp() override {
    ASSERT_FALSE(port_taken(8787)) << "something else listens on 127.0.0.1:8787; stop it before running these tests";
  }
  void TearDown() override { kill_orphans(); }
};
using LauncherTest = LauncherTestOf<::testing::Test>;

// The launcher's environment in `session` with the fixture server serving `page`, one of the
// test pages, as its root page and the pages' folder as its web root; `extra` adds variables.
inline std::map<std::string, std::string> page_environment(const Installation& inst, const Xvfb& session,
                                                           const std::string& page,
                                                           std::map<std::string, std::string> extra = {}) {
  const std::string pages = QUILLMAR_E2E_PAGES;
  extra["FIXTURE_PAGE"] = pages + "/" + page;
  extra["FIXTURE_WEBROOT"] = pages;
  return inst.environment(session, extra);
}

// The launcher started on one of the test pages (`page`, `extra` as for page_environment) in a
// display of its own, with an X client of that display. Made in the order of the members and
// gone in the reverse order: the client, then the launcher (killed if it still runs), then its
// installation and the display. A test takes the members apart by name:
//   LauncherOnPage run("menu.html");
//   auto& [xvfb, inst, launcher, x] = run;
struct LauncherOnPage {
  explicit LauncherOnPage(const std::string& page, std::map<std::string, std::string> extra = {})
      : launcher(inst.start(page_environment(inst, xvfb, page, std::move(extra)))), x(xvfb.display()) {}

  Xvfb xvfb;
  Installation inst;
  std::unique_ptr<Process> launcher;
  XClient x;
};

// The launcher's window, "Quillmar", once it is mapped; when it isn't within a minute, nothing,
// and a failure that tells what the test saw instead.
inline std::optional<XWindowInfo> main_window(XClient& x, const Installation& inst) {
  auto window = x.wait_for_window("Quillmar", 60s);
  if (!window.has_value()) ADD_FAILURE() << inst.saw_instead("the window \"Quillmar\" to be mapped");
  return window;
}

}  // namespace quillmar::e2e
