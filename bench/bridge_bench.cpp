// quillmar_bridge_bench BUILD_DIR: the bridge benchmark that bench/bridge_bench.sh runs; that
// script's header says what it measures and every variable of the environment it takes.
//
// Each start of the launcher or of the floor (bench/bridge_floor.cpp) gets an Xvfb of its own and
// fresh HOME and XDG folders, all of them one session bus; the page (bench/bridge_page.html)
// reports through the fixture server's events file. Starting and ending the programs, the display,
// the bus and the readings of /proc are the test harness's (tests/harness). This process is a
// child subreaper, so what a program leaves running when it ends is re-parented here: it is given
// a moment, then reported and killed by PID. Every line keeps its form from run to run, numbers
// aside, so that two runs compare line by line.
#include <sched.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "harness/harness.h"
#include "platform/port_owners.h"
#include "platform/unique_fd.h"
#include "platform/result.h"

namespace {

namespace fs = std::filesystem;
namespace harness = quillmar::harness;
using namespace std::chrono_literals;
using nlohmann::json;
using quillmar::Error;
using quillmar::make_error;
using quillmar::Result;

constexpr std::uint16_t SERVER_PORT = 8787;
constexpr const char* LAUNCHER_TITLE = "Quillmar";
constexpr const char* FLOOR_TITLE = "Quillmar bridge floor";
const std::vector<std::string> FLOOR_WAYS = {"reply", "native-promise", "script-handler"};

// Set by SIGINT, SIGTERM, SIGHUP or SIGPIPE (a reader of the output that went away): every wait
// gives up, and the run still cleans up after itself.
volatile std::sig_atomic_t g_stop = 0;
void request_stop(int) { g_stop = 1; }

std::string format(const char* pattern, auto... values) {
  char text[512];
  std::snprintf(text, sizeof text, pattern, values...);
  return text;
}

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}
void warn(const std::string& line) { std::fputs(("bridge_bench: " + line + "\n").c_str(), stderr); }

// ---------------------------------------------------------------------------------------------
// Settings, from the environment

struct Settings {
  std::uint64_t n = 5000, warmup = 500, batches = 3, rounds = 5, warmup_rounds = 1;
  std::uint64_t profile = 0, profile_n = 20000, profile_seconds = 3;
  std::string operation = "window.title";
  std::string floor_way = "reply";
  std::string target_text = "0.85";
  double target = 0.85;
  std::string profile_tool;  // "perf" or "callgrind" when profile is set
  bool keep = false;
  fs::path stage, floor, fixture, page;
};

// The variable's value; `fallback` when it is unset or empty.
std::string variable(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

// What every program started here gets before its own variables.
harness::Environment base_environment() {
  return {{"PATH", "/usr/local/bin:/usr/bin:/bin"}, {"LANG", variable("LANG", "C.UTF-8")}};
}

bool on_path(const std::string& tool) {
  std::istringstream folders(variable("PATH", "/usr/local/bin:/usr/bin:/bin"));
  for (std::string folder; std::getline(folders, folder, ':');) {
    if (::access((fs::path(folder) / tool).c_str(), X_OK) == 0) return true;
  }
  return false;
}

Result<std::string> pick_profile_tool() {
  std::string tool = variable("PROFILE_TOOL", "");
  if (tool.empty()) {
    const bool perf_records =
        on_path("perf") && harness::run_to_end({.program = "perf",
                                                .args = {"record", "-q", "-o", "/dev/null", "--", "true"},
                                                .env = harness::minimal_environment()},
                                               60s);
    tool = perf_records ? "perf" : "callgrind";
  }
  if (tool == "perf") {
    if (!on_path("perf")) return make_error("PROFILE_TOOL=perf needs perf (apt-get install linux-perf)");
  } else if (tool == "callgrind") {
    for (const char* needed : {"valgrind", "callgrind_annotate"}) {
      if (!on_path(needed)) {
        return make_error(std::string("PROFILE_TOOL=callgrind needs ") + needed + " (apt-get install valgrind)");
      }
    }
  } else {
    return make_error("PROFILE_TOOL is perf or callgrind");
  }
  return tool;
}

Result<Settings> read_settings(const fs::path& build) {
  Settings s;
  bool whole = true;
  for (auto [name, value] : {std::pair{"N", &s.n},
                             {"WARMUP", &s.warmup},
                             {"BATCHES", &s.batches},
                             {"ROUNDS", &s.rounds},
                             {"WARMUP_ROUNDS", &s.warmup_rounds},
                             {"PROFILE", &s.profile},
                             {"PROFILE_N", &s.profile_n},
                             {"PROFILE_SECONDS", &s.profile_seconds}}) {
    const std::string text = variable(name, std::to_string(*value));
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *value);
    whole = whole && error == std::errc() && end == text.data() + text.size();
  }
  if (!whole) {
    return make_error(
        "N, WARMUP, BATCHES, ROUNDS, WARMUP_ROUNDS, PROFILE, PROFILE_N and PROFILE_SECONDS take whole numbers");
  }
  if (s.n == 0 || s.batches == 0 || s.rounds == 0 || s.profile_n == 0 || s.profile_seconds == 0) {
    return make_error("N, BATCHES, ROUNDS, PROFILE_N and PROFILE_SECONDS must be at least 1");
  }
  s.operation = variable("OPERATION", s.operation);
  if (!std::regex_match(s.operation, std::regex("[A-Za-z0-9_.:/-]+"))) {
    return make_error("OPERATION takes an operation name such as window.title");
  }
  s.floor_way = variable("FLOOR_WAY", s.floor_way);
  if (s.floor_way != "all" && std::find(FLOOR_WAYS.begin(), FLOOR_WAYS.end(), s.floor_way) == FLOOR_WAYS.end()) {
    return make_error("FLOOR_WAY is reply, native-promise, script-handler or all");
  }
  s.target_text = variable("TARGET", s.target_text);
  if (!std::regex_match(s.target_text, std::regex("[0-9]+(\\.[0-9]+)?"))) {
    return make_error("TARGET takes a number such as 0.85");
  }
  s.target = std::strtod(s.target_text.c_str(), nullptr);
  s.keep = variable("KEEP", "0") == "1";

  s.stage = build / "stage";
  s.floor = variable("FLOOR", build / "bench/quillmar_bridge_floor");
  s.fixture = variable("FIXTURE_SERVER", build / "tests/fixtures/quillmar_fixture_server");
  s.page = QUILLMAR_BRIDGE_PAGE;
  for (const auto& file : {s.stage / "quillmar", s.fixture, s.floor}) {
    if (::access(file.c_str(), X_OK) != 0) return make_error(file.string() + " is missing: build first (make build)");
  }
  if (!fs::is_directory(s.stage / "web-extensions")) {
    return make_error((s.stage / "web-extensions").string() + " is missing: build first (make build)");
  }
  if (!fs::is_directory(s.floor.parent_path() / "bridge-floor-extensions")) {
    return make_error("the floor's extension folder is missing beside " + s.floor.string());
  }
  if (!fs::is_regular_file(s.page)) return make_error(s.page.string() + " is missing");
  for (const char* tool : {"Xvfb", "dbus-daemon"}) {
    if (!on_path(tool)) return make_error(std::string(tool) + " is not installed");
  }
  if (s.profile != 0) {
    auto tool = pick_profile_tool();
    if (!tool) return tool.error();
    s.profile_tool = *tool;
  }
  return s;
}

// ---------------------------------------------------------------------------------------------
// Figures

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t half = values.size() / 2;
  return values.size() % 2 != 0 ? values[half] : (values[half - 1] + values[half]) / 2;
}

// A ratio of two medians, to three decimals.
double ratio(double over, double under) { return std::strtod(format("%.3f", over / under).c_str(), nullptr); }

// The median of three-decimal ratios as text: the middle one as it was printed, or the mean of the
// middle two with up to six significant digits.
std::string ratios_median(const std::vector<double>& ratios) {
  return ratios.size() % 2 != 0 ? format("%.3f", median(ratios)) : format("%.6g", median(ratios));
}

std::string joined(const std::vector<double>& values, const char* pattern, const char* between) {
  std::string text;
  for (double value : values) text += (text.empty() ? "" : between) + format(pattern, value);
  return text;
}

// The last `count` lines of a text, without the newline of the last.
std::string last_lines(const std::string& text, std::size_t count) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::string last;
  for (std::size_t i = lines.size() > count ? lines.size() - count : 0; i < lines.size(); ++i) {
    last += lines[i] + (i + 1 < lines.size() ? "\n" : "");
  }
  return last;
}

std::string load_average() {
  std::istringstream fields(harness::read_file("/proc/loadavg"));
  std::string one, five, fifteen;
  fields >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

std::string webkit_version() {
  auto version = harness::run_to_end({.program = "dpkg-query",
                                      .args = {"-W", "-f=${Version}", "libwebkit2gtk-4.1-0"},
                                      .env = harness::minimal_environment()},
                                     30s);
  return version && !version->empty() ? *version : "?";
}

int usable_cpus() {
  cpu_set_t cpus;
  return ::sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
}

// The lines of a listing that match `line`, the first `most` of them, each cut at 170 bytes.
std::vector<std::string> listing_head(const fs::path& listing, const std::regex& line, std::size_t most) {
  std::vector<std::string> found;
  std::istringstream lines(harness::read_file(listing));
  for (std::string text; found.size() < most && std::getline(lines, text);) {
    if (std::regex_search(text, line)) found.push_back(text.substr(0, 170));
  }
  return found;
}

// ---------------------------------------------------------------------------------------------
// The fixture server's events

struct Event {
  std::string line;  // as the server wrote it
  json value;
};

std::vector<Event> read_events(const fs::path& file) {
  std::vector<Event> events;
  std::istringstream lines(harness::read_file(file));
  for (std::string line; std::getline(lines, line);) {
    auto value = json::parse(line, nullptr, false);  // a last line still being written is no JSON yet
    if (!value.is_discarded()) events.push_back({line, std::move(value)});
  }
  return events;
}

// A field of an object as text: a string as it is, anything else as JSON writes it; "" when the
// object has no such field.
std::string text_of(const json& object, const std::string& name) {
  if (!object.is_object() || !object.contains(name)) return "";
  const json& value = object[name];
  return value.is_string() ? value.get<std::string>() : value.dump();
}

// The numbers of an array field, each with its text as JSON writes it.
std::vector<std::pair<std::string, double>> numbers_of(const json& array) {
  std::vector<std::pair<std::string, double>> numbers;
  if (!array.is_array()) return numbers;
  for (const auto& element : array) {
    if (element.is_number()) numbers.emplace_back(element.dump(), element.get<double>());
  }
  return numbers;
}

// ---------------------------------------------------------------------------------------------
// Processes

// A started program and the prefix of its .out and .err logs.
struct Program {
  std::unique_ptr<harness::Process> process;
  fs::path log;
  // The write end of the program's standard input, held open and never written, as a launcher
  // holds its server's: a server ends at the end of its input.
  quillmar::platform::UniqueFd input;
  pid_t pid() const { return process->pid(); }
};

// What the shell's `wait` says of an ending: the exit status, or 128 and the signal.
int shell_status(std::optional<int> raw) {
  if (!raw) return 255;
  if (WIFEXITED(*raw)) return WEXITSTATUS(*raw);
  return WIFSIGNALED(*raw) ? 128 + WTERMSIG(*raw) : 255;
}

// Processes by PID and start time, which name one process for good.
using ProcessSet = std::set<std::pair<pid_t, std::uint64_t>>;

// This process's children as they are now: whatever appears later among them was started, or
// left behind, since.
ProcessSet children_now() {
  ProcessSet children;
  for (pid_t pid : harness::all_processes()) {
    auto stat = harness::process_stat(pid);
    if (stat && stat->parent == ::getpid()) children.emplace(pid, stat->start_ticks);
  }
  return children;
}

// Reaps the children that ended and that nothing else waits for: orphans re-parented here.
void reap_ended(const ProcessSet& spared) {
  for (pid_t pid : harness::all_processes()) {
    auto stat = harness::process_stat(pid);
    if (stat && stat->parent == ::getpid() && stat->state == 'Z' && !spared.count({pid, stat->start_ticks})) {
      ::waitpid(pid, nullptr, WNOHANG);
    }
  }
}

std::string command_line(pid_t pid) {
  std::string text = harness::read_file("/proc/" + std::to_string(pid) + "/cmdline");
  std::replace(text.begin(), text.end(), '\0', ' ');
  return text.substr(0, 80);
}

// Asks every mapped top-level window of the display named `title` to close, as a window manager's
// close button would.
void close_windows(const std::string& display, const std::string& title) {
  try {
    harness::XClient x(display);
    for (const auto& window : x.top_level_windows()) {
      if (window.mapped && window.title == title) x.request_close(window.id);
    }
  } catch (const std::exception&) {  // no display: the signals below end the program
  }
}

std::uint64_t cpu_ns(const std::vector<pid_t>& pids) {
  std::uint64_t total = 0;
  for (pid_t pid : pids) {
    for (const auto& [thread, ns] : harness::thread_runtimes(pid)) total += ns;
  }
  return total;
}

// ---------------------------------------------------------------------------------------------
// The benchmark

// One start: its folder and the environment its programs get, exactly.
struct Run {
  fs::path dir;
  harness::Environment env;
  fs::path events() const { return dir / "events.jsonl"; }
};

struct BatchLine {
  std::string program, run, rate_text, extra;
  std::size_t batch = 0;
  double rate = 0;
};

// Microseconds on a CPU per round trip of a start's timed batches.
struct CpuShare {
  double ui = 0, web = 0, x = 0;  // the UI process, its web processes, the X server
  std::string text() const { return format("ui_us=%.2f web_us=%.2f x_us=%.2f", ui, web, x); }
};

struct CpuLine {
  std::string program, run;
  CpuShare share;
};

// Whether a start's label is that of a measured one ("3"), not a warm-up ("w1") or a profile's.
bool measured_label(const std::string& label) {
  return !label.empty() && label.find_first_not_of("0123456789") == std::string::npos;
}

class Bench {
 public:
  Bench(Settings settings, fs::path work) : s_(std::move(settings)), work_(std::move(work)) {}

  Result<void> run();
  bool keep() const { return s_.keep; }

 private:
  void prepare();
  void write_page_settings(std::uint64_t n, std::uint64_t warmup, std::uint64_t batches);
  Result<void> wait_for_port();
  Result<void> wait_port_closed();
  Run new_run(const std::string& program);
  Program start(const Run& run, const std::string& name, const std::vector<std::string>& command);
  int stop(Program& program, const std::string& title, const ProcessSet& before, pid_t spared = 0);
  std::optional<Event> await_event(const Run& run, const Program& program, std::chrono::seconds limit,
                                   const std::string& name, const std::set<std::string>& values);
  std::optional<Event> measure(const Run& run, const Program& program);
  Error no_result(const std::string& what, const Run& run, const std::vector<const Program*>& logs);
  Result<void> record(const std::string& program, const std::string& label, const Event& report,
                      const std::string& extra);
  Result<void> run_bridge(const std::string& label, const std::vector<std::string>& wrapper = {});
  Result<void> run_floor(const std::string& label, const std::vector<std::string>& wrapper = {});
  std::vector<double> measured(const std::string& program, const std::string& run = "") const;
  Result<void> compare_ways();
  Result<void> compare_with_floor();
  Result<void> profile();
  void print_profile_listing(const std::string& which, const fs::path& listing);

  Settings s_;
  fs::path work_, inst_;
  std::unique_ptr<harness::SessionBus> bus_;
  std::unique_ptr<harness::Xvfb> xvfb_;
  bool private_network_ = false;
  int run_count_ = 0;
  std::uint64_t n_now_ = 0, batches_now_ = 0, report_limit_s_ = 0;
  fs::path perf_out_;                  // set: perf records the measured processes during the timed batches
  std::optional<CpuShare> cpu_share_;  // of the last start measured
  std::vector<BatchLine> results_;
  std::vector<CpuLine> cpu_;
  std::set<std::string> servers_not_stopped_;  // the labels of those starts
  int leftovers_ = 0;
  std::string load_before_;
};

void Bench::prepare() {
  // In a network namespace of its own (unshare -n) the port is this benchmark's alone; end-to-end
  // tests and benchmarks elsewhere on the machine run in theirs and only share the CPUs.
  std::error_code ec;
  const auto ours = fs::read_symlink("/proc/self/ns/net", ec);
  const auto machine = fs::read_symlink("/proc/1/ns/net", ec);
  private_network_ = ours != machine;

  // One session bus serves every start, with the accessibility bus and its registry already up,
  // as in a desktop session: what a start's first use of them would launch then belongs to the
  // bus, not to the start, and nobody pays for launching it. (Each display has a bus of its own
  // too, which goes unused.)
  // Its services keep their sockets in a home and runtime folder of their own, apart from those of
  // another benchmark running meanwhile.
  harness::Environment bus_env = base_environment();
  for (const auto& [name, folder] : {std::pair{"HOME", "bus-home"}, {"XDG_RUNTIME_DIR", "bus-runtime"}}) {
    bus_env[name] = work_ / folder;
    fs::create_directories(work_ / folder);
    fs::permissions(work_ / folder, fs::perms::owner_all);
  }
  bus_ = std::make_unique<harness::SessionBus>(work_, bus_env, harness::SessionBus::Options{.accessibility = true});
  xvfb_ = std::make_unique<harness::Xvfb>();
  // The launcher's installation: the staged program and its extension, the fixture as lan-server.
  inst_ = work_ / "inst";
  fs::create_directories(inst_ / "_up_");
  fs::create_directories(work_ / "webroot");
  fs::copy_file(s_.stage / "quillmar", inst_ / "quillmar");
  fs::copy(s_.stage / "web-extensions", inst_ / "web-extensions", fs::copy_options::recursive);
  fs::copy_file(s_.fixture, inst_ / "lan-server");
}

// What the page reads from /files/bench.json.
void Bench::write_page_settings(std::uint64_t n, std::uint64_t warmup, std::uint64_t batches) {
  n_now_ = n;
  batches_now_ = batches;
  std::ofstream(work_ / "webroot/bench.json")
      << json{{"operation", s_.operation}, {"n", n},          {"warmup", warmup},
              {"batches", batches},        {"settleMs", 500}, {"pauseMs", 200}}
             .dump()
      << "\n";
}

// ---- Port 8787

bool port_listened_on() {
  auto listeners = quillmar::platform::loopback_listeners(SERVER_PORT);
  return listeners && !listeners->empty();
}

// End-to-end tests and the start-up benchmark on this machine's own network use the port too.
bool others_use_port() {
  for (pid_t pid : harness::all_processes()) {
    const std::string proc = "/proc/" + std::to_string(pid);
    if (harness::read_file(proc + "/comm").starts_with("quillmar_e2e") ||
        harness::read_file(proc + "/cmdline").find("bench/startup_bench.sh") != std::string::npos) {
      return true;
    }
  }
  return false;
}

Result<void> Bench::wait_for_port() {
  for (int waited = 0;; waited += 5) {
    if (!port_listened_on() && (private_network_ || !others_use_port())) return quillmar::ok();
    if (waited >= 3600) return make_error("port 8787 is still taken (or end-to-end tests still run) after an hour");
    if (waited % 60 == 0) say("bridge_bench: waiting for port 8787 (end-to-end tests or another benchmark)");
    for (int tenth = 0; tenth < 50 && !g_stop; ++tenth) std::this_thread::sleep_for(100ms);
    if (g_stop) return make_error("interrupted");
  }
}

Result<void> Bench::wait_port_closed() {
  if (harness::poll_until(5s, [] { return !port_listened_on(); })) return quillmar::ok();
  return make_error("port 8787 is still open after the run's server was stopped");
}

// ---- One start of one program

Run Bench::new_run(const std::string& program) {
  // Every start gets an X server of its own: on a busy machine an Xvfb that has served a few
  // starts was seen to accept a new client's connection and never read it.
  if (run_count_++ > 0) {
    xvfb_.reset();
    xvfb_ = std::make_unique<harness::Xvfb>();
  }
  Run run;
  run.dir = work_ / ("run-" + std::to_string(run_count_) + "-" + program);
  for (const char* folder : {"home", "config", "cache", "data", "state", "runtime"}) {
    fs::create_directories(run.dir / folder);
  }
  fs::permissions(run.dir / "runtime", fs::perms::owner_all);
  std::ofstream(run.events()).flush();
  run.env = base_environment();
  run.env.insert({{"DISPLAY", xvfb_->display()},
                  {"DBUS_SESSION_BUS_ADDRESS", bus_->address()},
                  {"NO_AT_BRIDGE", "1"},
                  {"HOME", run.dir / "home"},
                  {"XDG_CONFIG_HOME", run.dir / "config"},
                  {"XDG_CACHE_HOME", run.dir / "cache"},
                  {"XDG_DATA_HOME", run.dir / "data"},
                  {"XDG_STATE_HOME", run.dir / "state"},
                  {"XDG_RUNTIME_DIR", run.dir / "runtime"},
                  {"FIXTURE_RECORD", run.dir / "record.json"},
                  {"FIXTURE_EVENTS", run.events()},
                  {"FIXTURE_PAGE", s_.page},
                  {"FIXTURE_WEBROOT", work_ / "webroot"}});
  return run;
}

// `command` with exactly the run's environment, its output in the run's NAME.out and NAME.err.
Program Bench::start(const Run& run, const std::string& name, const std::vector<std::string>& command) {
  Program program;
  program.log = run.dir / name;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  quillmar::platform::UniqueFd read_end(fds[0]);
  program.input.reset(fds[1]);
  harness::Command started{.program = command.front(),
                           .args = {command.begin() + 1, command.end()},
                           .env = run.env,
                           .out = harness::Output::file(program.log.string() + ".out"),
                           .err = harness::Output::file(program.log.string() + ".err")};
  started.in = read_end.get();
  program.process = std::make_unique<harness::Process>(started);
  return program;
}

// Asks the program's window to close if a title is given (as a window manager's close button
// would), else sends SIGTERM; SIGKILL if that is not heard. Whatever the program started and left
// behind (not `spared`, nor what ran before it, `before`) then gets a moment to end by itself and
// is killed by PID after that. The program's exit status, as the shell gives it.
int Bench::stop(Program& program, const std::string& title, const ProcessSet& before, pid_t spared) {
  auto& process = *program.process;
  std::optional<int> status = process.wait_for_exit(0ms);
  if (!status) {
    if (!title.empty()) {
      close_windows(xvfb_->display(), title);
      status = process.wait_for_exit(10s);
    }
    if (!status) {
      process.signal(SIGTERM);
      status = process.wait_for_exit(5s);
    }
    if (!status) {
      process.signal(SIGKILL);
      status = process.wait_for_exit(60s);
    }
  }
  // Started here since `before`, or orphaned here since: the program's.
  auto left = [&] {
    std::vector<pid_t> found;
    for (const auto& [child, start] : children_now()) {
      if (before.count({child, start}) || child == spared || !harness::process_alive(child)) continue;
      found.push_back(child);
      for (pid_t below : harness::descendants(child)) found.push_back(below);
    }
    std::erase(found, spared);
    return found;
  };
  std::vector<pid_t> members;
  harness::poll_until(5s, [&] { return (members = left()).empty(); });
  std::vector<harness::Pidfd> killed;
  for (pid_t member : members) {
    warn("process " + std::to_string(member) + " (" + command_line(member) + ") outlived its program " +
         std::to_string(program.pid()) + ": killed");
    killed.emplace_back(member).signal(SIGKILL);
    ++leftovers_;
  }
  for (const auto& pidfd : killed) (void)pidfd.wait_for_end(5s);
  reap_ended(before);
  return shell_status(status);
}

// The first event of the run whose field `name` is one of `values`, waited for while the program
// runs and for `limit` at most.
std::optional<Event> Bench::await_event(const Run& run, const Program& program, std::chrono::seconds limit,
                                        const std::string& name, const std::set<std::string>& values) {
  std::optional<Event> found;
  harness::poll_until(limit, [&] {
    for (auto& event : read_events(run.events())) {
      if (values.count(text_of(event.value, name))) {
        found = std::move(event);
        return true;
      }
    }
    return g_stop || program.process->pidfd().wait_for_end(0ms);
  });
  return found;
}

// The page's timing event, then its report, while the program runs. The CPU time that the UI
// process, its web processes and the X server spend in between goes to cpu_share_; with perf_out_
// set, perf records the three meanwhile. Nothing when the program ended or the time ran out first.
std::optional<Event> Bench::measure(const Run& run, const Program& program) {
  cpu_share_.reset();
  const auto limit = std::chrono::seconds(report_limit_s_);
  auto timing = await_event(run, program, limit, "event", {"bridge-bench-timing", "bridge-bench-error"});
  if (!timing || text_of(timing->value, "event") != "bridge-bench-timing") return timing;
  const pid_t ui = program.pid(), x = xvfb_->pid();
  const auto webs = harness::web_processes_of(ui);
  const std::uint64_t ui0 = cpu_ns({ui}), web0 = cpu_ns(webs), x0 = cpu_ns({x});
  if (!perf_out_.empty()) {
    std::string targets = std::to_string(ui);
    for (pid_t web : webs) targets += "," + std::to_string(web);
    targets += "," + std::to_string(x);
    Program perf = start(run, "perf",
                         {"perf", "record", "-q", "-g", "--no-buildid-cache", "-o", perf_out_, "-p", targets, "--",
                          "sleep", std::to_string(s_.profile_seconds)});
    auto status = perf.process->wait_for_exit(std::chrono::seconds(s_.profile_seconds + 120));
    if (shell_status(status) != 0) {
      warn("perf record failed: " + last_lines(harness::read_file(perf.log.string() + ".err"), 3));
    }
  }
  auto report = await_event(run, program, limit, "event", {"bridge-bench", "bridge-bench-error"});
  if (!report) return report;
  const double trip_ns = static_cast<double>(n_now_ * batches_now_) * 1e3;
  cpu_share_ =
      CpuShare{static_cast<double>(cpu_ns({ui}) - ui0) / trip_ns, static_cast<double>(cpu_ns(webs) - web0) / trip_ns,
               static_cast<double>(cpu_ns({x}) - x0) / trip_ns};
  return report;
}

// "WHAT gave no result", the last lines of the programs' logs and the page's errors; the work
// folder is kept. An interrupted run has nothing to tell.
Error Bench::no_result(const std::string& what, const Run& run, const std::vector<const Program*>& logs) {
  if (g_stop) return make_error("interrupted");
  std::string text = what + " gave no result";
  for (const Program* program : logs) {
    for (const char* ending : {".out", ".err"}) {
      const std::string file = program->log.string() + ending;
      const std::string log = harness::read_file(file);
      if (!log.empty()) text += "\n--- " + file + "\n" + last_lines(log, 20);
    }
  }
  for (const auto& event : read_events(run.events())) {
    if (text_of(event.value, "event") == "bridge-bench-error") text += "\n" + event.line;
  }
  s_.keep = true;
  return make_error(text);
}

// The report's batches and the start's CPU share go to the results; prints the start's line.
Result<void> Bench::record(const std::string& program, const std::string& label, const Event& report,
                           const std::string& extra) {
  const auto rates = numbers_of(report.value.value("rates", json()));
  if (rates.empty()) return make_error("a report without rates: " + report.line);
  std::vector<double> values;
  for (const auto& [text, rate] : rates) {
    values.push_back(rate);
    results_.push_back({program, label, text, extra, values.size(), rate});
  }
  if (cpu_share_) cpu_.push_back({program, label, *cpu_share_});
  say(format("  %-6s %-4s %8.0f round trips/s   batches:%-22s CPU us/trip: %s", program.c_str(), label.c_str(),
             median(values), (" " + joined(values, "%.0f", " ")).c_str(),
             cpu_share_ ? cpu_share_->text().c_str() : "-"));
  return quillmar::ok();
}

// One launcher start; the fixture is its lan-server.
Result<void> Bench::run_bridge(const std::string& label, const std::vector<std::string>& wrapper) {
  if (auto free = wait_for_port(); !free) return free;
  Run run = new_run("bridge");
  const auto before = children_now();
  std::vector<std::string> command = wrapper;
  command.push_back(inst_ / "quillmar");
  Program launcher = start(run, "launcher", command);
  // Something may have taken the port after all since it was found free: then the page would
  // come from someone else's server, or not at all.
  if (auto listening = await_event(run, launcher, 60s, "kind", {"listening", "listen_failed"});
      listening && text_of(listening->value, "kind") == "listen_failed") {
    stop(launcher, LAUNCHER_TITLE, before);
    return make_error("port 8787 was taken by something else just as the launcher started; run again later");
  }
  auto report = measure(run, launcher);
  if (!report) {
    stop(launcher, LAUNCHER_TITLE, before);
    return no_result("the launcher (" + label + ")", run, {&launcher});
  }
  const auto record_file = json::parse(harness::read_file(run.dir / "record.json"), nullptr, false);
  const pid_t server = record_file.is_object() && record_file.value("pid", json()).is_number_integer()
                           ? record_file["pid"].get<pid_t>()
                           : 0;
  harness::Pidfd server_pidfd = server > 0 ? harness::Pidfd(server) : harness::Pidfd();
  const int status = stop(launcher, LAUNCHER_TITLE, before, server);
  bool server_stopped = true;
  if (server_pidfd.valid() && !server_pidfd.wait_for_end(0ms)) {
    server_stopped = false;
    server_pidfd.signal(SIGKILL);
    (void)server_pidfd.wait_for_end(5s);
    ++leftovers_;
    servers_not_stopped_.insert(label);
  }
  reap_ended(before);
  if (auto closed = wait_port_closed(); !closed) return closed;
  if (text_of(report->value, "event") != "bridge-bench") {
    return no_result("the launcher's page (" + label + ")", run, {&launcher});
  }
  if (text_of(report->value, "target") != "bridge") {
    return make_error("the launcher's page found no bridge: " + report->line);
  }
  if (s_.operation == "window.title" && text_of(report->value, "first") != LAUNCHER_TITLE) {
    return make_error("the launcher's page did not get \"Quillmar\" from window.title: " + report->line);
  }
  return record("bridge", label, *report,
                "exit=" + std::to_string(status) + " server_stopped=" + (server_stopped ? "yes" : "no"));
}

// One floor start against a fixture server of our own.
Result<void> Bench::run_floor(const std::string& label, const std::vector<std::string>& wrapper) {
  if (auto free = wait_for_port(); !free) return free;
  Run run = new_run("floor");
  const auto before_server = children_now();
  Program server = start(run, "server", {s_.fixture});
  if (!await_event(run, server, 10s, "kind", {"listening"})) {
    stop(server, "", before_server);
    for (const auto& event : read_events(run.events())) {
      if (text_of(event.value, "kind") == "listen_failed") {
        return make_error("port 8787 was taken by something else just as the floor's server started; run again later");
      }
    }
    return no_result("the floor's server", run, {&server});
  }
  const auto before = children_now();
  std::vector<std::string> command = wrapper;
  command.insert(command.end(), {s_.floor.string(), "--way", s_.floor_way, "http://localhost:8787/"});
  Program floor = start(run, "floor", command);
  auto report = measure(run, floor);
  if (!report) {
    stop(floor, FLOOR_TITLE, before);
    stop(server, "", before_server);
    return no_result("the floor (" + label + ")", run, {&floor, &server});
  }
  const int status = stop(floor, FLOOR_TITLE, before);
  stop(server, "", before_server);
  if (auto closed = wait_port_closed(); !closed) return closed;
  if (text_of(report->value, "event") != "bridge-bench") {
    return no_result("the floor's page (" + label + ")", run, {&floor});
  }
  const bool all = s_.floor_way == "all";
  if (text_of(report->value, "target") != (all ? "floor-ways" : "floor") ||
      text_of(report->value, "echoed") != "true") {
    return make_error("the floor did not echo the page's text: " + report->line);
  }
  if (!all) return record("floor", label, *report, "exit=" + std::to_string(status));
  for (const auto& way : FLOOR_WAYS) {
    const json& ways = report->value.value("ways", json::object());
    const auto rates = numbers_of(ways.is_object() ? ways.value(way, json()) : json());
    if (rates.empty()) return make_error("a report without the rates of " + way + ": " + report->line);
    std::vector<double> values;
    for (const auto& [text, rate] : rates) {
      values.push_back(rate);
      results_.push_back({way, label, text, "exit=" + std::to_string(status), values.size(), rate});
    }
    say(format("  %-6s %-16s %8.0f round trips/s   batches:%s", label.c_str(), way.c_str(), median(values),
               (" " + joined(values, "%.0f", " ")).c_str()));
  }
  return quillmar::ok();
}

// ---- The runs and the report

// The rates of a program's measured batches, of one start if `run` is given.
std::vector<double> Bench::measured(const std::string& program, const std::string& run) const {
  std::vector<double> rates;
  for (const auto& line : results_) {
    if (line.program == program && measured_label(line.run) && (run.empty() || line.run == run)) {
      rates.push_back(line.rate);
    }
  }
  return rates;
}

Result<void> Bench::compare_ways() {
  report_limit_s_ = 120 + 3 * (s_.n * s_.batches + s_.warmup) / 100;
  for (std::uint64_t i = 1; i <= s_.warmup_rounds; ++i) {
    if (auto done = run_floor("w" + std::to_string(i)); !done) return done;
  }
  for (std::uint64_t i = 1; i <= s_.rounds; ++i) {
    if (auto done = run_floor(std::to_string(i)); !done) return done;
  }
  say("");
  say("The floor's ways, each timed in every batch of the same start (" + std::to_string(s_.rounds) + " starts, " +
      std::to_string(s_.batches) + " batches of " + std::to_string(s_.n) + "):");
  say(format("  %-16s %9s %9s %9s %9s   %s", "way", "median", "min", "max", "us/trip",
             "ratio to reply, median of the starts (starts)"));
  for (const auto& way : FLOOR_WAYS) {
    const auto rates = measured(way);
    std::vector<double> ratios;
    for (std::uint64_t i = 1; i <= s_.rounds; ++i) {
      ratios.push_back(ratio(median(measured(way, std::to_string(i))), median(measured("reply", std::to_string(i)))));
    }
    const double med = median(rates);
    say(format("  %-16s %9.0f %9.0f %9.0f %9.1f   %s (%s)", way.c_str(), med,
               *std::min_element(rates.begin(), rates.end()), *std::max_element(rates.begin(), rates.end()), 1e6 / med,
               ratios_median(ratios).c_str(), joined(ratios, "%.3f", " ").c_str()));
  }
  say("  load average before/after: " + load_before_ + " / " + load_average());
  return quillmar::ok();
}

void Bench::print_profile_listing(const std::string& which, const fs::path& listing) {
  say("--- " + which + " (whole listing: " + listing.string() + ", kept with KEEP=1)");
  const bool perf = s_.profile_tool == "perf";
  for (const auto& line : listing_head(listing, std::regex(perf ? "^ +[0-9.]+%" : "^ *[0-9,]+ "), perf ? 45 : 40)) {
    say(line);
  }
}

// One more start of each program under the profiler, and what costs most.
Result<void> Bench::profile() {
  write_page_settings(s_.profile_n, 100, 1);
  report_limit_s_ = 600 + s_.profile_n / 5;
  say("");
  if (s_.profile_tool == "perf") {
    say("Profiles: perf samples of the UI process, its web process and the X server over " +
        std::to_string(s_.profile_seconds) + " s of");
    say("timed round trips, one start of each program; self time, by process and library, then by function");
    say("(WebKit's libraries carry no debugging symbols: their functions are named after the nearest export).");
  } else {
    say("Profiles: callgrind, UI process only, one start of each program with " + std::to_string(s_.profile_n) +
        " round trips (start-up");
    say("and page load included); inclusive instruction counts of the heaviest functions.");
  }
  for (const std::string which : {"bridge", "floor"}) {
    const fs::path out = work_ / (s_.profile_tool + "." + which + ".out");
    const fs::path listing = work_ / (s_.profile_tool + "." + which + ".txt");
    auto run = [&](const std::vector<std::string>& wrapper) {
      return which == "bridge" ? run_bridge("p1", wrapper) : run_floor("p1", wrapper);
    };
    std::vector<std::vector<std::string>> listings;
    if (s_.profile_tool == "perf") {
      perf_out_ = out;
      auto done = run({});
      perf_out_.clear();
      if (!done) return done;
      for (auto [sort, least] : {std::pair{"comm,dso", "2"}, {"comm,dso,symbol", "0.7"}}) {
        listings.push_back({"perf", "report", "-i", out, "--stdio", "--no-children", "-g", "none", "--sort", sort,
                            "--percent-limit", least});
      }
    } else {
      if (auto done = run({"valgrind", "--tool=callgrind", "--callgrind-out-file=" + out.string(), "--dump-instr=no"});
          !done) {
        return done;
      }
      listings.push_back({"callgrind_annotate", "--inclusive=yes", out});
    }
    for (const auto& command : listings) {
      harness::Process lister(harness::Command{.program = command.front(),
                                               .args = {command.begin() + 1, command.end()},
                                               .env = harness::minimal_environment(),
                                               .out = harness::Output::file(listing)});
      (void)lister.wait_for_exit(30min);
    }
    print_profile_listing(which, listing);
  }
  return quillmar::ok();
}

Result<void> Bench::compare_with_floor() {
  for (std::uint64_t i = 1; i <= s_.warmup_rounds; ++i) {
    if (auto done = run_bridge("w" + std::to_string(i)); !done) return done;
    if (auto done = run_floor("w" + std::to_string(i)); !done) return done;
  }
  for (std::uint64_t i = 1; i <= s_.rounds; ++i) {
    // Who goes first alternates as well, so that a drift of the machine favours neither.
    const std::string label = std::to_string(i);
    const bool bridge_first = i % 2 != 0;
    if (auto done = bridge_first ? run_bridge(label) : run_floor(label); !done) return done;
    if (auto done = bridge_first ? run_floor(label) : run_bridge(label); !done) return done;
  }
  const std::string load_after = load_average();

  const auto bridge = measured("bridge"), floor = measured("floor");
  const double b_med = median(bridge), f_med = median(floor);
  const double b_max = *std::max_element(bridge.begin(), bridge.end());
  const double f_max = *std::max_element(floor.begin(), floor.end());
  std::vector<double> round_ratios;
  for (std::uint64_t i = 1; i <= s_.rounds; ++i) {
    round_ratios.push_back(
        ratio(median(measured("bridge", std::to_string(i))), median(measured("floor", std::to_string(i)))));
  }
  const std::string round_ratio = ratios_median(round_ratios);
  const bool holds = std::strtod(round_ratio.c_str(), nullptr) >= s_.target;

  say("");
  say("Round trips per second: " + std::to_string(s_.rounds * s_.batches) + " batches of " + std::to_string(s_.n) +
      " each (" + std::to_string(s_.rounds) + " starts), WebKitGTK " + webkit_version() + ", " +
      std::to_string(usable_cpus()) + " CPUs");
  say(format("  %-36s %9s %9s %9s %9s", "", "median", "min", "max", "us/trip"));
  say(format("  %-36s %9.0f %9.0f %9.0f %9.1f", ("bridge: invoke('" + s_.operation + "')").c_str(), b_med,
             *std::min_element(bridge.begin(), bridge.end()), b_max, 1e6 / b_med));
  say(format("  %-36s %9.0f %9.0f %9.0f %9.1f", ("floor (" + s_.floor_way + "): echo").c_str(), f_med,
             *std::min_element(floor.begin(), floor.end()), f_max, 1e6 / f_med));
  say(format("  %-36s %9s", "bridge / floor, medians", format("%.3f", b_med / f_med).c_str()));
  say(format("  %-36s %9s   (the batches least disturbed by other work)", "bridge / floor, best batches",
             format("%.3f", b_max / f_max).c_str()));
  say(format("  %-36s %9s   target >= %s: %s   (rounds: %s)", "bridge / floor, median of the rounds",
             round_ratio.c_str(), s_.target_text.c_str(), holds ? "holds" : "MISSED",
             joined(round_ratios, "%.3f", " ").c_str()));
  say("  load average before/after: " + load_before_ + " / " + load_after);
  const std::uint64_t starts = s_.rounds + s_.warmup_rounds;
  say("  the launcher stopped its server in " + std::to_string(starts - servers_not_stopped_.size()) + " of " +
      std::to_string(starts) +
      " starts; processes that outlived their program and were killed: " + std::to_string(leftovers_));
  say("");
  say("CPU time per round trip over the timed batches (microseconds, medians of the starts)");
  say(format("  %-36s %9s %9s %9s %9s", "", "UI", "web", "X server", "sum"));
  for (const char* program : {"bridge", "floor"}) {
    std::vector<double> ui, web, x;
    for (const auto& line : cpu_) {
      if (line.program != program || !measured_label(line.run)) continue;
      ui.push_back(line.share.ui);
      web.push_back(line.share.web);
      x.push_back(line.share.x);
    }
    say(format("  %-36s %9.1f %9.1f %9.1f %9.1f", program, median(ui), median(web), median(x),
               median(ui) + median(web) + median(x)));
  }
  say("  (\"UI\": the launcher's or the floor's own process; \"web\": its WebKitWebProcess)");

  if (s_.profile != 0) {
    if (auto done = profile(); !done) return done;
  }

  say("");
  say("Every batch:");
  for (const auto& line : results_) {
    say(format("  program=%s run=%s batch=%zu rate=%s %s", line.program.c_str(), line.run.c_str(), line.batch,
               line.rate_text.c_str(), line.extra.c_str()));
  }
  return quillmar::ok();
}

Result<void> Bench::run() {
  prepare();
  say("Bridge benchmark on Xvfb " + xvfb_->display() + ": per start " + std::to_string(s_.batches) + " batch(es) of " +
      std::to_string(s_.n) + " round trips after " + std::to_string(s_.warmup) + " untimed;");
  load_before_ = load_average();
  say(std::to_string(s_.rounds) + " starts of each program, alternating, after " + std::to_string(s_.warmup_rounds) +
      " discarded pair(s). Load average: " + load_before_);
  write_page_settings(s_.n, s_.warmup, s_.batches);
  report_limit_s_ = 120 + (s_.n * s_.batches + s_.warmup) / 100;
  auto done = s_.floor_way == "all" ? compare_ways() : compare_with_floor();
  if (!done && g_stop) return make_error("interrupted");
  return done;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: quillmar_bridge_bench BUILD_DIR\n");
    return 2;
  }
  auto settings = read_settings(fs::absolute(argv[1]));
  if (!settings) {
    warn(settings.error().message);
    return 1;
  }
  struct sigaction stop {};
  stop.sa_handler = &request_stop;
  sigemptyset(&stop.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaction(sig, &stop, nullptr);
  // What a program leaves behind comes to us, so that nothing outlives its start unseen.
  if (!harness::become_child_subreaper()) {
    std::perror("bridge_bench: PR_SET_CHILD_SUBREAPER");
    return 1;
  }

  std::optional<harness::TempDir> work_dir;
  fs::path work;
  Result<void> result = quillmar::ok();
  bool keep = settings->keep;
  try {
    work_dir.emplace("quillmar-bridge-bench");
    work = work_dir->path;
    Bench bench(std::move(settings).value(), work);
    result = bench.run();
    keep = bench.keep();
  } catch (const std::exception& e) {  // the harness's: a program, the display or the bus did not start
    result = make_error(e.what());
  }
  harness::kill_orphans();
  if (!result && !g_stop) warn(result.error().message);
  if (keep && work_dir) {
    work_dir->keep = true;
    say("Work folder kept: " + work.string());
  }
  if (g_stop) return 130;
  return result ? 0 : 1;
}
