// The end-to-end harness: a copy of the staged launcher with the fixture server beside it as
// `lan-server`, what the fixture saw, and what a failing test reports and leaves behind.
//
// It builds on the shared harness (tests/harness/: processes, the private Xvfb and session bus,
// X11, /proc), whose names it brings into quillmar::e2e. The test process makes itself a child
// subreaper, so processes that outlive the launcher (the fixture server, the web engine's helpers)
// are reparented to it and reaped at the end of each test (kill_orphans); every process and
// folder a test starts is gone when it ends.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "harness/harness.h"

namespace quillmar::e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using harness::kill_orphans;
using harness::parent_of;
using harness::poll_until;
using harness::port_taken;
using harness::PrivateNetwork;
using harness::Process;
using harness::process_alive;
using harness::read_file;
using harness::runs_web_process;
using harness::TempDir;
using harness::web_processes_of;
using harness::XClient;
using harness::XWindowInfo;
using harness::Xvfb;

// An installation of the launcher in a temporary folder, with the fixture as its server.
class Installation {
 public:
  struct Options {
    bool with_server = true;
    bool with_workdir = true;
    // The demo lan-server and its web files in place of the fixture (whose record and events then
    // stay empty).
    bool with_lan_server = false;
  };
  Installation();
  explicit Installation(Options options);

  const fs::path& root() const { return dir_.path; }
  fs::path folder() const { return dir_.path / "inst"; }
  fs::path launcher() const { return folder() / "quillmar"; }
  fs::path workdir() const { return folder() / "_up_"; }
  fs::path home() const { return dir_.path / "home"; }
  fs::path data_home() const { return dir_.path / "data"; }
  fs::path record_file() const { return dir_.path / "record.json"; }
  fs::path events_file() const { return dir_.path / "events.jsonl"; }
  fs::path control_file() const { return dir_.path / "control"; }
  fs::path log_file() const { return data_home() / "com.qe.quillmar" / "logs" / "Quillmar.log"; }

  // The environment the launcher starts with: private HOME and XDG folders, the display and the
  // fixture's steering variables.
  std::map<std::string, std::string> environment(const Xvfb& session,
                                                  const std::map<std::string, std::string>& fixture = {}) const;

  std::unique_ptr<Process> start(const std::map<std::string, std::string>& env) const;
  std::string launcher_stdout() const;
  std::string launcher_stderr() const;

  // The fixture's start-up record, once written.
  std::optional<nlohmann::json> record() const;
  std::optional<nlohmann::json> wait_for_record(std::chrono::milliseconds limit) const;
  std::vector<nlohmann::json> events() const;
  // Waits until an event satisfies `match`; returns it.
  std::optional<nlohmann::json> wait_for_event(const std::function<bool(const nlohmann::json&)>& match,
                                               std::chrono::milliseconds limit) const;

  // The launcher's hand-over is done: its log shows a second page load started (the start-up
  // page's, in place of a failed first load, does not count) and committed, so
  // the document the window now shows stays. Then tells the pages to go on (the fixture's
  // /control answers `order`). Whether it was seen within `limit`.
  bool release_pages_after_hand_over(std::chrono::milliseconds limit, const std::string& order = "go") const;
  // What the fixture's /control answers from now on.
  void set_control(const std::string& order) const;

  // For the message of a wait that ran out: names what the test waited for and tells what it saw
  // instead: the launcher's standard error, the fixture's start-up record, the last page reports
  // and requests, and a screenshot of the display, saved in the artefacts folder under the
  // test's name (its path is in the text).
  std::string saw_instead(std::string_view waited_for) const;

 private:
  TempDir dir_;
  mutable std::string display_;  // of the last environment() made, for saw_instead's screenshot
};

// Where a failing test leaves its screenshots: the artefacts folder, named after the running
// test and `what`.
fs::path artefact_path(std::string_view what);

}  // namespace quillmar::e2e
