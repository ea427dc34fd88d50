// The end-to-end harness: a private X display, a copy of the staged launcher with the fixture
// server beside it as `lan-server`, the launcher process itself, and what the fixture saw.
//
// The test process makes itself a child subreaper, so processes that outlive the launcher (the
// fixture server, the web engine's helpers) are reparented to it and reaped at the end of each
// test; every process and folder a test starts is gone when it ends.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace quillmar::e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct TempDir {
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  fs::path path;
};

// A child process started with a given environment, its stdout and stderr in files.
class Process {
 public:
  Process(const fs::path& program, const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
          const fs::path& working_dir, const fs::path& stdout_file, const fs::path& stderr_file);
  ~Process();  // SIGKILLs and reaps the process if it still runs
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  // The exit status if the process ended within `limit`: the raw wait status.
  std::optional<int> wait_for_exit(std::chrono::milliseconds limit);

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// A private desktop session: an Xvfb display and a session bus of its own, so nothing the toolkit
// starts on the bus's behalf outlives the test.
class Xvfb {
 public:
  Xvfb();
  ~Xvfb();
  const std::string& display() const { return display_; }
  const std::string& session_bus() const { return bus_address_; }

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  pid_t bus_pid_ = -1;
  std::string display_;
  std::string bus_address_;
};

// One top-level X window as the window system sees it.
struct XWindowInfo {
  unsigned long id = 0;
  std::string title;
  int width = 0, height = 0;
  bool mapped = false;
};

class XClient {
 public:
  explicit XClient(const std::string& display);
  ~XClient();
  XClient(const XClient&) = delete;
  XClient& operator=(const XClient&) = delete;

  std::vector<XWindowInfo> top_level_windows();
  // The window's WM_CLASS: instance name, then class name; empty texts when it has none.
  std::pair<std::string, std::string> wm_class(unsigned long window);
  std::optional<XWindowInfo> wait_for_window(const std::string& title, std::chrono::milliseconds limit);
  // Asks the window to close the way a window manager's close button does.
  void request_close(unsigned long window);
  void save_screenshot(const fs::path& png);
  // How many pixels of the whole screen are within `tolerance` of the colour in every channel.
  int count_pixels_near(int red, int green, int blue, int tolerance);
  // How many of the window's own pixels show each colour (0xRRGGBB); empty when it can't be read.
  std::map<std::uint32_t, int> window_colours(unsigned long window);

  // Real input through the XTEST extension, as a user's keyboard and mouse would give it. The
  // pointer is moved into the window first and the window gets the input focus.
  // A key combination like "ctrl+shift+i", "F12", "Escape", "Return", "ctrl+plus".
  void press_keys(unsigned long window, const std::string& combination);
  // A wheel turn (button 4 up, 5 down) with the given modifiers held ("ctrl" or "").
  void scroll(unsigned long window, int button, const std::string& modifiers);
  void move_pointer(int x, int y);
  void button(int number, bool press);

 private:
  void focus(unsigned long window);
  void* display_;  // Display*
  std::string name_;
};

// An installation of the launcher in a temporary folder, with the fixture as its server.
class Installation {
 public:
  struct Options {
    bool with_server = true;
    bool with_workdir = true;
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
  // /control). Whether it was seen within `limit`.
  bool release_pages_after_hand_over(std::chrono::milliseconds limit) const;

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

// Checks `done` every 50 ms until it holds or `limit` has passed; whether it held. A bound on a
// wait for something outside the test process, never a timing assertion.
template <class Predicate>
bool poll_until(std::chrono::milliseconds limit, Predicate done) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
}

bool process_alive(pid_t pid);
// Whether something accepts TCP connections on 127.0.0.1:port.
bool port_taken(int port);
// Kills and reaps every process that was orphaned below this test process: what a test started
// and the launcher left running. Direct children only, so nothing outside the test is touched.
void kill_orphans();
std::string read_file(const fs::path& path);

// The parent of a running process, from /proc; nothing once it has gone.
std::optional<pid_t> parent_of(pid_t pid);
// Whether `pid` runs the web engine's page process (WebKitWebProcess).
bool runs_web_process(pid_t pid);
// The web engine's page processes below `launcher`, however deep.
std::vector<pid_t> web_processes_of(pid_t launcher);

}  // namespace quillmar::e2e
