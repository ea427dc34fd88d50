// quillmar_startup_probe: one measured start of a desktop web program on the current X display.
//
// It starts PROGRAM, timestamps (CLOCK_MONOTONIC) the first MapNotify of the program's top-level
// window and the first page load counted by the demo server on 127.0.0.1:8787, then reads the
// program's PSS and CPU time, waits the idle window and reads the CPU time again. It then asks the
// window to close (or sends SIGTERM), waits for the program to end and makes sure that nothing it
// started is left: the probe is a child subreaper, so whatever the program leaves behind is
// re-parented here, reported, and killed by PID. One line of key=value pairs goes to standard
// output; what went wrong goes to standard error and the exit status is 1. Starting and ending
// processes, the session bus, the X display and the readings of /proc are the test harness's
// (tests/harness); the measurements are the probe's own.
//
//   quillmar_startup_probe [OPTIONS] -- PROGRAM [ARG...]
//     --own-server          PROGRAM starts the demo server itself: the port must be closed before
//                           the start; also reports when it starts accepting connections
//     --title NAME          the window's WM_NAME (the window is also known by its _NET_WM_PID)
//     --close-command PATH  close by running `PATH NAME` (x11-close-window) instead of SIGTERM
//     --idle-ms N           CPU window after the page is shown (5000)
//     --timeout-ms N        give up when the page is not shown by then (60000)
//     --session-bus DIR     run a private session bus at DIR/bus with the accessibility bus and
//                           its registry already up, as in a desktop session
//     --output FILE         PROGRAM's standard output and error (default /dev/null)
//     --trace DIR           run PROGRAM under strace and report where its start-up time goes
//     --frames DIR          read the window's pixels every FRAME_INTERVAL_MS from the exec until
//                           the page was shown and FRAME_TAIL_MS after the first frame that is
//                           not one colour all over, and report what it showed when; each frame
//                           unlike the one before is saved in DIR as a PPM image
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "harness/harness.h"
#include "platform/result.h"
#include "platform/unique_fd.h"

namespace {

namespace fs = std::filesystem;
namespace harness = quillmar::harness;
using namespace std::chrono_literals;
using harness::Pidfd;
using harness::ProcessStat;
using quillmar::Error;
using quillmar::make_error;
using quillmar::Result;
using quillmar::platform::UniqueFd;

constexpr int SERVER_PORT = 8787;
constexpr double PORT_POLL_MS = 1.0;    // until the program's own server accepts connections
constexpr double STATUS_POLL_MS = 5.0;  // until the page's beacon has been counted
constexpr auto STATUS_TIMEOUT = 500ms;
constexpr double FRAME_INTERVAL_MS = 10.0;  // --frames: how often the window is read
constexpr double FRAME_TAIL_MS = 1000.0;    // and for how long after a page was first drawn in it
constexpr double FRAME_LIMIT_MS = 15000.0;  // or after the page was shown, if nothing was drawn

// Set by SIGINT, SIGTERM or SIGHUP: the run stops where it is and still cleans up after itself.
volatile std::sig_atomic_t g_stop = 0;
void request_stop(int) { g_stop = 1; }

// Milliseconds on the monotonic clock (steady_clock is CLOCK_MONOTONIC), the clock of every
// moment the probe takes, the X events' included.
double mono_ms(std::chrono::steady_clock::time_point when) {
  return std::chrono::duration<double, std::milli>(when.time_since_epoch()).count();
}
double mono_ms() { return mono_ms(std::chrono::steady_clock::now()); }

double real_s() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

Error errno_error(const std::string& what) { return make_error(what + ": " + std::strerror(errno)); }

std::string fixed(double value, int decimals = 1) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

std::string exit_text(const std::optional<int>& status) {
  return status ? harness::describe_exit(*status) : "unknown";
}

// ---------------------------------------------------------------------------------------------
// Options

struct Options {
  bool own_server = false;
  std::string title;
  std::string close_command;
  int idle_ms = 5000;
  int timeout_ms = 60000;
  std::string session_bus_dir;
  std::string output = "/dev/null";
  std::string trace_dir;
  std::string frames_dir;
  std::vector<std::string> program;
};

Result<int> parse_ms(const std::string& text) {
  char* end = nullptr;
  errno = 0;
  long value = std::strtol(text.c_str(), &end, 10);
  if (errno != 0 || end == text.c_str() || *end != '\0' || value < 0 || value > 3'600'000) {
    return make_error("not a number of milliseconds: " + text);
  }
  return static_cast<int>(value);
}

Result<Options> parse_options(int argc, char** argv) {
  Options options;
  int i = 1;
  auto value = [&](const char* name) -> Result<std::string> {
    if (i + 1 >= argc) return make_error(std::string(name) + " needs a value");
    return std::string(argv[++i]);
  };
  for (; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--") {
      ++i;
      break;
    }
    if (arg == "--own-server") {
      options.own_server = true;
      continue;
    }
    auto text = value(arg.c_str());
    if (!text) return text.error();
    if (arg == "--title") {
      options.title = *text;
    } else if (arg == "--close-command") {
      options.close_command = *text;
    } else if (arg == "--session-bus") {
      options.session_bus_dir = *text;
    } else if (arg == "--output") {
      options.output = *text;
    } else if (arg == "--trace") {
      options.trace_dir = *text;
    } else if (arg == "--frames") {
      options.frames_dir = *text;
    } else if (arg == "--idle-ms" || arg == "--timeout-ms") {
      auto ms = parse_ms(*text);
      if (!ms) return ms.error();
      (arg == "--idle-ms" ? options.idle_ms : options.timeout_ms) = *ms;
    } else {
      return make_error("unknown option " + arg);
    }
  }
  for (; i < argc; ++i) options.program.emplace_back(argv[i]);
  if (options.program.empty()) return make_error("usage: quillmar_startup_probe [OPTIONS] -- PROGRAM [ARG...]");
  if (!options.close_command.empty() && options.title.empty()) return make_error("--close-command needs --title");
  return options;
}

// ---------------------------------------------------------------------------------------------
// Memory and CPU, beside what the harness reads from /proc

std::optional<long> read_pss_kb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Pss:", 0) == 0) return std::stol(line.substr(4));
  }
  return std::nullopt;
}

// The helper kinds whose memory and CPU are reported beside the UI process's.
std::string process_kind(const std::string& exe) {
  if (exe == "WebKitWebProcess") return "web";
  if (exe == "WebKitNetworkProcess") return "network";
  if (exe.rfind("WebKit", 0) == 0) return "webkit_other";
  if (exe == "lan-server") return "server";
  return "other";
}

// ---------------------------------------------------------------------------------------------
// The demo server

struct ServerStatus {
  long pid = 0;
  std::uint64_t page_loads = 0;
  std::string cwd;
};

Result<ServerStatus> fetch_status() {
  auto response = harness::http_get(SERVER_PORT, "/api/status", STATUS_TIMEOUT);
  if (!response) return response.error();
  if (response->status != 200) return make_error("status request failed");
  auto json = nlohmann::json::parse(response->body, nullptr, false);
  if (json.is_discarded() || !json.contains("page_loads") || !json.contains("pid")) {
    return make_error("status response is not the demo server's");
  }
  if (!json["pid"].is_number_integer() || !json["page_loads"].is_number_unsigned()) {
    return make_error("status response with unexpected fields");
  }
  ServerStatus status;
  status.pid = json["pid"].get<long>();
  status.page_loads = json["page_loads"].get<std::uint64_t>();
  if (json.contains("cwd") && json["cwd"].is_string()) status.cwd = json["cwd"].get<std::string>();
  return status;
}

// ---------------------------------------------------------------------------------------------
// Where the launcher's start-up time goes, read from an strace -ff log (one file per thread).

struct TraceThread {
  std::vector<std::pair<pid_t, bool>> clones;  // child id, is a thread
  std::optional<std::pair<double, std::string>> exec;  // last successful execve
  std::optional<double> listen;
  std::vector<std::pair<double, std::string>> port_connects;  // to port 8787: time, outcome
};

std::string connect_outcome(const std::string& line) {
  auto eq = line.rfind(" = ");
  if (eq == std::string::npos) return "?";
  std::string result = line.substr(eq + 3);
  if (result.rfind("0", 0) == 0) return "ok";
  std::istringstream words(result);
  std::string minus_one, name;
  words >> minus_one >> name;
  if (name == "EINPROGRESS") return "pending";
  if (name == "ECONNREFUSED") return "refused";
  return name.empty() ? "?" : name;
}

std::map<pid_t, TraceThread> read_trace(const fs::path& dir) {
  std::map<pid_t, TraceThread> threads;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("t.", 0) != 0) continue;
    TraceThread& thread = threads[static_cast<pid_t>(std::stol(name.substr(2)))];
    std::ifstream in(entry.path());
    for (std::string line; std::getline(in, line);) {
      auto space = line.find(' ');
      if (space == std::string::npos) continue;
      double when = std::strtod(line.c_str(), nullptr);
      std::string call = line.substr(space + 1);
      auto eq = call.rfind(" = ");
      if (call.rfind("clone", 0) == 0 || call.rfind("vfork", 0) == 0 || call.rfind("fork", 0) == 0) {
        if (eq == std::string::npos) continue;
        long child = std::strtol(call.c_str() + eq + 3, nullptr, 10);
        if (child > 0) thread.clones.emplace_back(static_cast<pid_t>(child), call.find("CLONE_THREAD") != std::string::npos);
      } else if (call.rfind("execve(\"", 0) == 0) {
        if (eq == std::string::npos || call.compare(eq + 3, 1, "0") != 0) continue;
        auto end = call.find('"', 8);
        thread.exec = std::make_pair(when, fs::path(call.substr(8, end - 8)).filename().string());
      } else if (call.rfind("listen(", 0) == 0) {
        if (eq != std::string::npos && call.compare(eq + 3, 1, "0") == 0 && !thread.listen) thread.listen = when;
      } else if (call.rfind("connect(", 0) == 0 && call.find("htons(8787)") != std::string::npos) {
        std::string family = call.find("AF_INET6") != std::string::npos ? "v6" : "v4";
        thread.port_connects.emplace_back(when, family + "-" + connect_outcome(call));
      }
    }
  }
  return threads;
}

// ---------------------------------------------------------------------------------------------
// What the window shows, read from its pixels

std::string hex_colour(std::uint32_t rgb) {
  char text[8];
  std::snprintf(text, sizeof text, "#%06x", rgb & 0xffffffu);
  return text;
}

// One frame in words: "unmapped"; its colour when it is one colour all over ("#f6f5f4", nothing
// drawn in it yet); else its most common colour and that colour's share ("#eef1f5~97%").
std::string describe_frame(const harness::XClient::Image& image) {
  if (image.rgb.empty()) return "unmapped";
  std::map<std::uint32_t, std::size_t> counts;
  for (std::uint32_t rgb : image.rgb) ++counts[rgb];
  auto most = std::max_element(counts.begin(), counts.end(),
                               [](const auto& a, const auto& b) { return a.second < b.second; });
  if (counts.size() == 1) return hex_colour(most->first);
  const auto share = static_cast<int>(most->second * 100 / image.rgb.size());
  return hex_colour(most->first) + "~" + std::to_string(share) + "%";
}

// A binary PPM: what ImageMagick and every image viewer read.
void save_ppm(const harness::XClient::Image& image, const fs::path& file) {
  std::ofstream out(file, std::ios::binary);
  out << "P6\n" << image.width << " " << image.height << "\n255\n";
  std::string row;
  for (std::uint32_t rgb : image.rgb) {
    row.push_back(static_cast<char>((rgb >> 16) & 0xff));
    row.push_back(static_cast<char>((rgb >> 8) & 0xff));
    row.push_back(static_cast<char>(rgb & 0xff));
  }
  out.write(row.data(), static_cast<std::streamsize>(row.size()));
}

// ---------------------------------------------------------------------------------------------
// One measured run

class Probe {
 public:
  explicit Probe(Options options) : options_(std::move(options)), env_(harness::current_environment()) {}

  Result<void> run();
  // Whatever happened, ends every process this run started, by PID, and reaps them.
  void clean_up();
  void print() const;

 private:
  void record(const std::string& key, const std::string& value) { results_.emplace_back(key, value); }
  void record(const std::string& key, double value, int decimals = 1) { record(key, fixed(value, decimals)); }

  void start_session_bus();
  Result<void> start_program();
  Result<void> wait_until_shown();
  void snapshot_at_shown();
  Result<void> idle_and_measure();
  Result<void> close_program();
  void check_leftovers();
  void report_trace();
  void sample_frame(double now);
  void report_frames();

  bool is_bus_process(pid_t pid) const { return bus_ && bus_->owns(pid); }

  Options options_;
  harness::Environment env_;
  std::unique_ptr<harness::XClient> x_;

  std::unique_ptr<harness::SessionBus> bus_;
  std::unique_ptr<harness::Process> spawned_;  // the program, or strace running it
  pid_t target_ = -1;                          // the program's process
  Pidfd target_pidfd_;
  std::string exit_status_;

  double exec_mono_ = 0, exec_real_ = 0;
  double map_ms_ = NAN, listen_ms_ = NAN, shown_ms_ = NAN, exit_ms_ = NAN;
  std::uint64_t loads_before_ = 0;
  std::optional<ServerStatus> status_at_shown_;
  Pidfd server_pidfd_;

  // CPU at the moment the page was shown, for the idle window.
  std::uint64_t ui_ticks_at_shown_ = 0;
  std::map<pid_t, std::uint64_t> ui_threads_at_shown_;
  std::vector<double> later_loads_ms_;  // traced runs: each later page load, ms after exec
  std::map<pid_t, ProcessStat> tree_at_shown_;

  // --frames: the window once mapped, and each change of what it showed (ms after exec, frame).
  unsigned long window_ = 0;
  double next_frame_ = 0;
  double drawn_ms_ = NAN;  // the first frame that is not one colour all over
  std::vector<std::pair<double, std::string>> frames_;

  std::vector<std::pair<std::string, std::string>> results_;
};

void Probe::start_session_bus() {
  // With the accessibility bus and its registry already up, as in a desktop session, so that
  // neither program pays for launching them.
  bus_ = std::make_unique<harness::SessionBus>(options_.session_bus_dir, env_,
                                               harness::SessionBus::Options{.accessibility = true});
  env_["DBUS_SESSION_BUS_ADDRESS"] = bus_->address();
}

Result<void> Probe::start_program() {
  UniqueFd output(::open(options_.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!output.valid()) return errno_error(options_.output);

  std::vector<std::string> argv = options_.program;
  if (!options_.trace_dir.empty()) {
    std::vector<std::string> traced = {"strace", "--seccomp-bpf", "-f", "-ff", "-qq", "-ttt", "-e", "signal=none",
                                       "-e", "trace=execve,clone,clone3,fork,vfork,listen,connect",
                                       "-o", (fs::path(options_.trace_dir) / "t").string(), "--"};
    argv.insert(argv.begin(), traced.begin(), traced.end());
  }
  harness::Command command{argv.front(), {argv.begin() + 1, argv.end()}, env_, {},
                           harness::Output::descriptor(output.get()), harness::Output::descriptor(output.get())};

  exec_real_ = real_s();
  exec_mono_ = mono_ms();
  spawned_ = std::make_unique<harness::Process>(command);
  if (options_.trace_dir.empty()) {
    target_ = spawned_->pid();
    target_pidfd_ = Pidfd(target_);
    return quillmar::ok();
  }
  // Under strace the program is strace's child, once strace has started it.
  const std::string program_name = fs::path(options_.program[0]).filename().string();
  // Nothing signals that strace has started it: look for it each millisecond, for 5 s at most.
  for (int waited = 0; waited < 5000 && !g_stop; ++waited) {
    for (pid_t pid : harness::descendants(spawned_->pid())) {
      if (harness::executable_name(pid) == program_name) {
        target_ = pid;
        target_pidfd_ = Pidfd(pid);
        return quillmar::ok();
      }
    }
    ::usleep(1000);
  }
  return make_error("strace did not start " + program_name);
}

Result<void> Probe::wait_until_shown() {
  const double deadline = exec_mono_ + options_.timeout_ms;
  double next_port_poll = exec_mono_, next_status_poll = exec_mono_;
  bool listening = !options_.own_server;
  const bool sampling = !options_.frames_dir.empty();
  next_frame_ = exec_mono_;
  auto done = [&] {
    if (std::isnan(map_ms_) || std::isnan(shown_ms_)) return false;
    if (!sampling) return true;
    const double now = mono_ms() - exec_mono_;
    return (!std::isnan(drawn_ms_) && now >= drawn_ms_ + FRAME_TAIL_MS) || now >= shown_ms_ + FRAME_LIMIT_MS;
  };

  while (!done()) {
    for (const auto& mapped : x_->take_top_level_maps()) {
      if (!std::isnan(map_ms_)) continue;
      auto pid = x_->window_pid(mapped.id);
      std::string name = x_->title(mapped.id);
      bool ours = pid ? *pid == target_ : (!options_.title.empty() && name == options_.title);
      if (!ours) continue;
      map_ms_ = mono_ms(mapped.seen) - exec_mono_;
      window_ = mapped.id;
      record("window_title", name.empty() ? "-" : name);
    }
    if (sampling && mono_ms() >= next_frame_) sample_frame(mono_ms());

    const double now = mono_ms();
    if (now > deadline) {
      return make_error(std::isnan(map_ms_) ? "the window was never mapped" : "the page was never shown");
    }
    if (!listening && now >= next_port_poll) {
      if (harness::port_taken(SERVER_PORT)) {
        listening = true;
        listen_ms_ = now - exec_mono_;
        next_status_poll = now;
      }
      next_port_poll = now + PORT_POLL_MS;
    }
    if (listening && std::isnan(shown_ms_) && mono_ms() >= next_status_poll) {
      const double sent = mono_ms();
      if (auto status = fetch_status(); status && status->page_loads > loads_before_) {
        // The beacon was counted before the server answered this request and after it answered the
        // previous one: the request's start is within one poll interval of it.
        shown_ms_ = sent - exec_mono_;
        status_at_shown_ = *status;
        snapshot_at_shown();
      }
      next_status_poll = sent + STATUS_POLL_MS;
    }

    if (done()) break;
    double wake = deadline;
    if (sampling) wake = std::min(wake, next_frame_);
    if (!listening) wake = std::min(wake, next_port_poll);
    if (listening && std::isnan(shown_ms_)) wake = std::min(wake, next_status_poll);
    pollfd fds[2] = {{x_->connection_fd(), POLLIN, 0}, {target_pidfd_.fd(), POLLIN, 0}};
    int timeout = static_cast<int>(std::ceil(std::max(0.0, wake - mono_ms())));
    if (::poll(fds, 2, timeout) > 0 && (fds[1].revents & POLLIN) != 0) {
      return make_error("the program ended before its page was shown");
    }
    if (g_stop) return make_error("interrupted");
  }
  return quillmar::ok();
}

// Reads the window now; the next reading is at the next whole interval after the exec (a slow
// reading skips the intervals it took).
void Probe::sample_frame(double now) {
  harness::XClient::Image image;
  if (window_ != 0) image = x_->window_image(window_);
  const std::string frame = describe_frame(image);
  const double at = now - exec_mono_;
  if (std::isnan(drawn_ms_) && frame.find('~') != std::string::npos) drawn_ms_ = at;
  if (frames_.empty() || frames_.back().second != frame) {
    frames_.emplace_back(at, frame);
    if (!image.rgb.empty()) save_ppm(image, fs::path(options_.frames_dir) / ("frame-" + fixed(at, 0) + "ms.ppm"));
  }
  next_frame_ = exec_mono_ + (std::floor((mono_ms() - exec_mono_) / FRAME_INTERVAL_MS) + 1) * FRAME_INTERVAL_MS;
}

// The window's first frame once mapped, the first one that is not one colour all over (the web
// view's first paint), and every change in between and after, as ms:frame.
void Probe::report_frames() {
  std::string timeline;
  std::optional<std::pair<double, std::string>> first, painted;
  for (const auto& [at, frame] : frames_) {
    timeline += (timeline.empty() ? "" : ",") + fixed(at, 0) + ":" + frame;
    if (frame == "unmapped") continue;
    if (!first) first = std::make_pair(at, frame);
    if (!painted && frame.find('~') != std::string::npos) painted = std::make_pair(at, frame);
  }
  record("first_frame_ms", first ? first->first : NAN);
  record("first_frame", first ? first->second : "-");
  record("first_paint_ms", painted ? painted->first : NAN);
  record("first_paint", painted ? painted->second : "-");
  record("frames", timeline.empty() ? "-" : timeline);
}

void Probe::snapshot_at_shown() {
  // Memory first: it is what the brief moment "page shown" is about.
  std::map<std::string, long> pss_by_kind;
  std::map<std::string, int> count_by_kind;
  for (pid_t pid : harness::descendants(target_)) {
    std::string kind = process_kind(harness::executable_name(pid));
    pss_by_kind[kind] += read_pss_kb(pid).value_or(0);
    count_by_kind[kind] += 1;
  }
  record("ui_pss_kb", std::to_string(read_pss_kb(target_).value_or(-1)));
  for (const char* kind : {"web", "network", "webkit_other", "server", "other"}) {
    record(std::string(kind) + "_pss_kb", std::to_string(pss_by_kind[kind]));
    record(std::string(kind) + "_count", std::to_string(count_by_kind[kind]));
  }

  const long tick_ms = 1000 / ::sysconf(_SC_CLK_TCK);
  if (auto stat = harness::process_stat(target_)) ui_ticks_at_shown_ = stat->cpu_ticks;
  record("ui_cpu_to_shown_ms", std::to_string(ui_ticks_at_shown_ * static_cast<std::uint64_t>(tick_ms)));
  ui_threads_at_shown_ = harness::thread_runtimes(target_);
  for (pid_t pid : harness::descendants(target_)) {
    if (auto stat = harness::process_stat(pid)) tree_at_shown_.emplace(pid, *stat);
  }

  if (status_at_shown_) {
    bool in_tree = tree_at_shown_.count(static_cast<pid_t>(status_at_shown_->pid)) != 0;
    record("server_pid", std::to_string(status_at_shown_->pid));
    record("server_in_tree", in_tree ? "1" : "0");
    if (options_.own_server && in_tree) server_pidfd_ = Pidfd(static_cast<pid_t>(status_at_shown_->pid));
  }
}

Result<void> Probe::idle_and_measure() {
  // Each second's share is kept too: it tells a start-up tail from a periodic wake-up.
  auto ui_ns_now = [&] {
    std::uint64_t total = 0;
    for (const auto& [tid, ns] : harness::thread_runtimes(target_)) total += ns;
    return total;
  };
  auto web_ticks_now = [&] {
    std::uint64_t total = 0;
    for (pid_t pid : harness::descendants(target_)) {
      if (process_kind(harness::executable_name(pid)) == "web") {
        total += harness::process_stat(pid).value_or(ProcessStat{}).cpu_ticks;
      }
    }
    return total;
  };
  const std::uint64_t tick_ms = static_cast<std::uint64_t>(1000 / ::sysconf(_SC_CLK_TCK));
  std::string ui_by_second, web_by_second;
  std::uint64_t last_ui_ns = ui_ns_now(), last_web_ticks = web_ticks_now();
  auto sample = [&] {
    std::uint64_t ui_ns = ui_ns_now(), web_ticks = web_ticks_now();
    ui_by_second += (ui_by_second.empty() ? "" : ",") + fixed(static_cast<double>(ui_ns - std::min(ui_ns, last_ui_ns)) / 1e6, 1);
    web_by_second += (web_by_second.empty() ? "" : ",") +
                     std::to_string((web_ticks - std::min(web_ticks, last_web_ticks)) * tick_ms);
    last_ui_ns = ui_ns;
    last_web_ticks = web_ticks;
  };
  // The server is the same program for both, but only Quillmar's is its descendant.
  const pid_t server = static_cast<pid_t>(status_at_shown_->pid);
  const auto server_at_shown = harness::process_stat(server);

  // Traced runs also time every later page load; the extra requests would cost the server CPU, so
  // measured runs leave the server alone during the window.
  const bool watch_loads = !options_.trace_dir.empty();
  std::uint64_t loads_seen = status_at_shown_->page_loads;
  double next_status_poll = mono_ms();

  const double start = mono_ms();
  const double end = start + options_.idle_ms;
  double next_sample = start + 1000;
  for (double now = start; now < end; now = mono_ms()) {
    (void)x_->take_top_level_maps();  // the X connection is read, or its events would wake us
    if (now >= next_sample) {
      sample();
      next_sample += 1000;
    }
    if (watch_loads && now >= next_status_poll) {
      const double sent = mono_ms();
      if (auto status = fetch_status(); status && status->page_loads > loads_seen) {
        loads_seen = status->page_loads;
        later_loads_ms_.push_back(sent - exec_mono_);
      }
      next_status_poll = sent + STATUS_POLL_MS;
    }
    pollfd fds[2] = {{x_->connection_fd(), POLLIN, 0}, {target_pidfd_.fd(), POLLIN, 0}};
    double wake = std::min(end, next_sample);
    if (watch_loads) wake = std::min(wake, next_status_poll);
    if (::poll(fds, 2, static_cast<int>(std::ceil(std::max(0.0, wake - mono_ms())))) > 0 &&
        (fds[1].revents & POLLIN) != 0) {
      return make_error("the program ended during the idle window");
    }
    if (g_stop) return make_error("interrupted");
  }
  sample();  // the window's last, possibly shorter, second
  const auto server_now = harness::process_stat(server);
  if (server_at_shown && server_now && server_now->start_ticks == server_at_shown->start_ticks) {
    record("server_idle_cpu_ms", std::to_string((server_now->cpu_ticks - server_at_shown->cpu_ticks) * tick_ms));
  }
  const double measured_ms = mono_ms() - start;

  record("ui_idle_cpu_by_second_ms", ui_by_second);
  record("web_idle_cpu_by_second_ms", web_by_second);
  auto ui_now = harness::process_stat(target_);
  auto threads_now = harness::thread_runtimes(target_);
  std::map<std::string, std::uint64_t> ticks_by_kind;
  std::uint64_t tree_ticks = 0;
  for (pid_t pid : harness::descendants(target_)) {
    auto stat = harness::process_stat(pid);
    if (!stat) continue;
    auto before = tree_at_shown_.find(pid);
    std::uint64_t used = stat->cpu_ticks;
    if (before != tree_at_shown_.end() && before->second.start_ticks == stat->start_ticks) {
      used -= std::min(used, before->second.cpu_ticks);
    }
    ticks_by_kind[process_kind(harness::executable_name(pid))] += used;
    tree_ticks += used;
  }
  // Threads alive at both ends count their difference, threads started since count in full.
  std::uint64_t ui_ns = 0;
  for (const auto& [tid, ns] : threads_now) {
    auto before = ui_threads_at_shown_.find(tid);
    ui_ns += before == ui_threads_at_shown_.end() ? ns : ns - std::min(ns, before->second);
  }

  record("idle_window_ms", measured_ms, 0);
  record("ui_idle_cpu_ms", std::to_string(ui_now ? (ui_now->cpu_ticks - ui_ticks_at_shown_) * tick_ms : 0));
  record("ui_idle_cpu_precise_ms", static_cast<double>(ui_ns) / 1e6, 2);
  record("tree_idle_cpu_ms", std::to_string(tree_ticks * tick_ms));
  for (const char* kind : {"web", "network", "other"}) {
    record(std::string(kind) + "_idle_cpu_ms", std::to_string(ticks_by_kind[kind] * tick_ms));
  }
  if (auto status = fetch_status()) record("loads_at_end", std::to_string(status->page_loads - loads_before_));
  return quillmar::ok();
}


Result<void> Probe::close_program() {
  const double asked = mono_ms();
  if (!options_.close_command.empty()) {
    harness::Process closer(harness::Command{.program = options_.close_command, .args = {options_.title}, .env = env_});
    std::string status = exit_text(closer.wait_for_exit(5000ms));
    if (status != "exit:0") return make_error(options_.close_command + " found no window to close (" + status + ")");
  } else {
    target_pidfd_.signal(SIGTERM);
  }
  if (!target_pidfd_.wait_for_end(15000ms)) return make_error("the program did not end after the close request");
  const double ended = mono_ms();
  exit_ms_ = ended - asked;
  record("close_to_exit_ms", exit_ms_);

  if (options_.trace_dir.empty()) {
    exit_status_ = exit_text(spawned_->wait_for_exit(10000ms));
    spawned_.reset();
  }
  if (server_pidfd_.valid()) {
    // The launcher kills its server when the window closes: it should be gone by now.
    bool gone = server_pidfd_.wait_for_end(0ms) || server_pidfd_.wait_for_end(2000ms);
    record("server_stopped", gone ? "1" : "0");
  }
  return quillmar::ok();
}

void Probe::check_leftovers() {
  // What the program started and left behind is now ours (child subreaper), apart from the bus.
  auto leftovers = [&] {
    std::vector<std::pair<pid_t, Pidfd>> found;
    for (pid_t pid : harness::descendants(::getpid())) {
      if (is_bus_process(pid) || (spawned_ && pid == spawned_->pid())) continue;
      found.emplace_back(pid, Pidfd(pid));
    }
    return found;
  };
  std::string at_exit, killed;
  auto first = leftovers();
  for (auto& [pid, pidfd] : first) at_exit += (at_exit.empty() ? "" : ",") + harness::executable_name(pid);
  // WebKit's helpers end once their UI process is gone; give them a moment to notice.
  for (auto& [pid, pidfd] : first) (void)pidfd.wait_for_end(3000ms);
  for (auto& [pid, pidfd] : leftovers()) {
    killed += (killed.empty() ? "" : ",") + harness::executable_name(pid);
    pidfd.signal(SIGKILL);
  }
  record("alive_at_exit", at_exit.empty() ? "-" : at_exit);
  record("killed_leftovers", killed.empty() ? "-" : killed);
  if (spawned_) {  // strace ends once every process it traces has ended
    exit_status_ = exit_text(spawned_->wait_for_exit(10000ms));
    spawned_.reset();
  }
  record("exit_status", exit_status_.empty() ? "unknown" : exit_status_);
}

void Probe::report_trace() {
  auto threads = read_trace(options_.trace_dir);
  if (threads.find(target_) == threads.end() || !threads[target_].exec) {
    record("trace", "unreadable");
    return;
  }
  // Attribute every thread to its process: a clone with CLONE_THREAD stays in its parent's.
  std::map<pid_t, pid_t> process_of{{target_, target_}};
  std::vector<pid_t> pending{target_};
  while (!pending.empty()) {
    pid_t tid = pending.back();
    pending.pop_back();
    for (auto [child, is_thread] : threads[tid].clones) {
      process_of[child] = is_thread ? process_of[tid] : child;
      pending.push_back(child);
    }
  }
  auto process_name = [&](pid_t tid) {
    auto it = threads.find(process_of[tid]);
    return it != threads.end() && it->second.exec ? it->second.exec->second : std::string("?");
  };
  const double t0 = threads[target_].exec->first;
  auto rel = [&](double when) { return (when - t0) * 1e3; };
  // The probe's own moments on strace's clock.
  const double program_exec_ms = (t0 - exec_real_) * 1e3;

  std::optional<double> server_exec, server_listen, handover, first_page_connect;
  std::string launcher_connects, web_connects;
  for (const auto& [tid, thread] : threads) {
    if (process_of.count(tid) == 0) continue;
    const std::string name = process_name(tid);
    if (name == "lan-server") {
      if (thread.exec && process_of[tid] == tid) server_exec = rel(thread.exec->first);
      if (thread.listen) server_listen = rel(*thread.listen);
    }
  }
  // Every connection attempt to the server's port, in time order: the launcher's own readiness
  // probe, and WebKit's network process loading the page.
  std::vector<std::tuple<double, pid_t, std::string>> connects;
  for (const auto& [tid, thread] : threads) {
    if (process_of.count(tid) == 0) continue;
    for (const auto& [when, outcome] : thread.port_connects) connects.emplace_back(rel(when), process_of[tid], outcome);
  }
  std::sort(connects.begin(), connects.end());
  int listed = 0;
  for (const auto& [when, process, outcome] : connects) {
    if (process == target_) {
      launcher_connects += (launcher_connects.empty() ? "" : ",") + fixed(when, 0) + ":" + outcome;
      if (outcome == "v4-ok" && !handover) handover = when;
      continue;
    }
    const std::string name = process_name(process);
    if (listed++ < 8) {
      web_connects += (web_connects.empty() ? "" : ",") + name.substr(0, 13) + "@" + fixed(when, 0) + ":" + outcome;
    }
    if (!first_page_connect) first_page_connect = when;
  }
  // The window starts loading the server's address as soon as it is created, before the server
  // is started; the hand-over then loads it again. Which page loads came before and after it?
  std::vector<double> loads{shown_ms_ - program_exec_ms};
  for (double load : later_loads_ms_) loads.push_back(load - program_exec_ms);
  std::optional<double> page_after_handover;
  std::string load_list;
  for (double load : loads) {
    load_list += (load_list.empty() ? "" : ",") + fixed(load, 0);
    if (handover && load >= *handover && !page_after_handover) page_after_handover = load;
  }
  record("trace_strace_start_ms", program_exec_ms);
  record("trace_server_exec_ms", server_exec.value_or(NAN));
  record("trace_server_listen_ms", server_listen.value_or(NAN));
  record("trace_handover_ms", handover.value_or(NAN));
  record("trace_listen_to_handover_ms", handover && server_listen ? *handover - *server_listen : NAN);
  record("trace_first_page_connect_ms", first_page_connect.value_or(NAN));
  record("trace_map_ms", map_ms_ - program_exec_ms);
  record("trace_shown_ms", loads.front());
  record("trace_page_loads_ms", load_list);
  record("trace_handover_to_page_ms", page_after_handover ? *page_after_handover - *handover : NAN);
  record("trace_launcher_connects", launcher_connects.empty() ? "-" : launcher_connects);
  record("trace_other_connects", web_connects.empty() ? "-" : web_connects);
}


Result<void> Probe::run() {
  if (!options_.session_bus_dir.empty()) start_session_bus();
  if (options_.own_server) {
    if (harness::port_taken(SERVER_PORT)) return make_error("something already accepts connections on 127.0.0.1:8787");
  } else {
    auto status = fetch_status();
    if (!status) return make_error("no demo server answers on 127.0.0.1:8787: " + status.error().message);
    loads_before_ = status->page_loads;
  }

  if (!options_.frames_dir.empty()) {
    std::error_code ec;
    fs::create_directories(options_.frames_dir, ec);
    if (ec) return make_error("cannot create " + options_.frames_dir + ": " + ec.message());
  }
  x_ = std::make_unique<harness::XClient>("");  // $DISPLAY
  x_->watch_top_level_maps();

  if (auto started = start_program(); !started) return started;
  if (auto shown = wait_until_shown(); !shown) return shown;
  if (!options_.frames_dir.empty()) report_frames();
  record("map_ms", map_ms_);
  record("shown_ms", shown_ms_);
  if (options_.own_server) record("listen_ms", listen_ms_);
  record("loads_at_shown", std::to_string(status_at_shown_->page_loads - loads_before_));
  if (auto idle = idle_and_measure(); !idle) return idle;
  if (auto closed = close_program(); !closed) return closed;
  check_leftovers();
  if (!options_.trace_dir.empty()) report_trace();
  return quillmar::ok();
}

void Probe::clean_up() {
  target_pidfd_.signal(SIGKILL);
  if (spawned_) spawned_->signal(SIGKILL);
  // The bus and its services are asked to end first; then everything still below us (the
  // program, strace, whatever they left) is killed and reaped.
  bus_.reset();
  spawned_.reset();
  harness::kill_orphans();
}

void Probe::print() const {
  std::string line;
  for (const auto& [key, value] : results_) {
    std::string clean = value;
    std::replace(clean.begin(), clean.end(), ' ', '_');
    line += (line.empty() ? "" : " ") + key + "=" + clean;
  }
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  auto options = parse_options(argc, argv);
  if (!options) {
    std::fprintf(stderr, "quillmar_startup_probe: %s\n", options.error().message.c_str());
    return 2;
  }
  struct sigaction stop {};
  stop.sa_handler = &request_stop;  // no SA_RESTART: a waiting poll returns at once
  sigemptyset(&stop.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &stop, nullptr);
  // Orphans of the program come to us, so that nothing it starts outlives the run unseen.
  if (!harness::become_child_subreaper()) {
    std::perror("quillmar_startup_probe: PR_SET_CHILD_SUBREAPER");
    return 1;
  }
  Probe probe(std::move(options).value());
  Result<void> result = quillmar::ok();
  try {
    result = probe.run();
  } catch (const std::exception& e) {  // the harness's: a process, the bus or the display did not start
    result = make_error(e.what());
  }
  probe.clean_up();
  if (g_stop) return 130;
  if (!result) {
    std::fprintf(stderr, "quillmar_startup_probe: %s\n", result.error().message.c_str());
    return 1;
  }
  probe.print();
  return 0;
}
