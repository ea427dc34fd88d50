// quillmar_startup_probe: one measured start of a desktop web program on the current X display.
//
// It starts PROGRAM, timestamps (CLOCK_MONOTONIC) the first MapNotify of the program's top-level
// window and the first page load counted by the demo server on 127.0.0.1:8787, then reads the
// program's PSS and CPU time, waits the idle window and reads the CPU time again. It then asks the
// window to close (or sends SIGTERM), waits for the program to end and makes sure that nothing it
// started is left: the probe is a child subreaper, so whatever the program leaves behind is
// re-parented here, reported, and killed by PID. One line of key=value pairs goes to standard
// output; what went wrong goes to standard error and the exit status is 1.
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
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/result.h"
#include "platform/unique_fd.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using quillmar::Error;
using quillmar::make_error;
using quillmar::Result;
using quillmar::platform::UniqueFd;

constexpr std::uint16_t SERVER_PORT = 8787;
constexpr double PORT_POLL_MS = 1.0;    // until the program's own server accepts connections
constexpr double STATUS_POLL_MS = 5.0;  // until the page's beacon has been counted
constexpr int STATUS_TIMEOUT_MS = 500;

// Set by SIGINT, SIGTERM or SIGHUP: the run stops where it is and still cleans up after itself.
volatile std::sig_atomic_t g_stop = 0;
void request_stop(int) { g_stop = 1; }

double mono_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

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
// /proc

struct ProcStat {
  pid_t ppid = 0;
  char state = '?';
  std::uint64_t cpu_ticks = 0;  // utime + stime
  std::uint64_t start_ticks = 0;
};

std::optional<ProcStat> read_stat(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  // The command name may hold spaces and parentheses: the fields start after the last ')'.
  auto close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(line.substr(close + 2));
  std::vector<std::string> f;
  for (std::string field; fields >> field;) f.push_back(field);
  if (f.size() < 20) return std::nullopt;
  ProcStat stat;
  stat.state = f[0].empty() ? '?' : f[0][0];
  stat.ppid = static_cast<pid_t>(std::stol(f[1]));
  stat.cpu_ticks = std::stoull(f[11]) + std::stoull(f[12]);  // fields 14 and 15
  stat.start_ticks = std::stoull(f[19]);                     // field 22
  return stat;
}

std::optional<long> read_pss_kb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Pss:", 0) == 0) return std::stol(line.substr(4));
  }
  return std::nullopt;
}

// The executable's file name, which unlike comm is not cut at 15 characters.
std::string exe_name(pid_t pid) {
  std::error_code ec;
  auto target = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  if (!ec) return target.filename().string();
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string comm;
  std::getline(in, comm);
  return comm.empty() ? "?" : comm;
}

// Per-thread run time in nanoseconds (schedstat), far finer than the tick counts in stat.
std::map<pid_t, std::uint64_t> thread_runtimes(pid_t pid) {
  std::map<pid_t, std::uint64_t> runtimes;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream in(entry.path() / "schedstat");
    std::uint64_t ns = 0;
    if (in >> ns) runtimes[static_cast<pid_t>(std::stol(entry.path().filename().string()))] = ns;
  }
  return runtimes;
}

std::map<pid_t, ProcStat> all_processes() {
  std::map<pid_t, ProcStat> processes;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    pid_t pid = static_cast<pid_t>(std::stol(name));
    if (auto stat = read_stat(pid)) processes.emplace(pid, *stat);
  }
  return processes;
}

// Every live (non-zombie) descendant of `root`, `root` itself excluded.
std::vector<pid_t> descendants(pid_t root) {
  auto processes = all_processes();
  std::multimap<pid_t, pid_t> children;
  for (const auto& [pid, stat] : processes) children.emplace(stat.ppid, pid);
  std::vector<pid_t> found, pending{root};
  while (!pending.empty()) {
    pid_t parent = pending.back();
    pending.pop_back();
    auto [begin, end] = children.equal_range(parent);
    for (auto it = begin; it != end; ++it) {
      if (processes[it->second].state != 'Z') found.push_back(it->second);
      pending.push_back(it->second);
    }
  }
  return found;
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
// Processes

UniqueFd open_pidfd(pid_t pid) { return UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))); }

void signal_pidfd(const UniqueFd& pidfd, int sig) {
  if (pidfd.valid()) (void)::syscall(SYS_pidfd_send_signal, pidfd.get(), sig, nullptr, 0);
}

// Waits until the process behind `pidfd` has ended; false on timeout.
bool wait_pidfd(const UniqueFd& pidfd, double timeout_ms) {
  if (!pidfd.valid()) return true;
  const double deadline = mono_ms() + timeout_ms;
  for (;;) {
    pollfd pfd{pidfd.get(), POLLIN, 0};
    int left = static_cast<int>(std::ceil(std::max(0.0, deadline - mono_ms())));
    int rc = ::poll(&pfd, 1, left);
    if (rc > 0) return true;
    if (rc == 0) return false;
    if (errno != EINTR) return false;
  }
}

struct Child {
  pid_t pid = -1;
  UniqueFd pidfd;
};

struct SpawnIo {
  int stdout_fd = -1;  // -1: /dev/null
  int stderr_fd = -1;
  int fd3 = -1;        // handed to the child as descriptor 3
};

Result<Child> spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, SpawnIo io = {}) {
  UniqueFd null_fd(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!null_fd.valid()) return errno_error("/dev/null");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, null_fd.get(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, io.stdout_fd >= 0 ? io.stdout_fd : null_fd.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, io.stderr_fd >= 0 ? io.stderr_fd : null_fd.get(), STDERR_FILENO);
  if (io.fd3 >= 0) posix_spawn_file_actions_adddup2(&actions, io.fd3, 3);
  posix_spawn_file_actions_addclosefrom_np(&actions, io.fd3 >= 0 ? 4 : 3);

  std::vector<std::string> args = argv, vars = env;
  std::vector<char*> arg_ptrs, env_ptrs;
  for (auto& arg : args) arg_ptrs.push_back(arg.data());
  arg_ptrs.push_back(nullptr);
  for (auto& var : vars) env_ptrs.push_back(var.data());
  env_ptrs.push_back(nullptr);

  Child child;
  int rc = posix_spawnp(&child.pid, args[0].c_str(), &actions, nullptr, arg_ptrs.data(), env_ptrs.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return make_error("cannot start " + args[0] + ": " + std::strerror(rc));
  child.pidfd = open_pidfd(child.pid);
  if (!child.pidfd.valid()) return errno_error("pidfd_open");
  return child;
}

// The exit status of a child of ours that has ended, as "exit:N" or "signal:N".
std::string reap(const Child& child) {
  siginfo_t info{};
  if (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(child.pidfd.get()), &info, WEXITED) != 0) {
    return "unknown";
  }
  return (info.si_code == CLD_EXITED ? "exit:" : "signal:") + std::to_string(info.si_status);
}

// Runs a short helper to its end and returns its standard output.
Result<std::string> run_capture(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                                double timeout_ms) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return errno_error("pipe");
  UniqueFd read_end(fds[0]), write_end(fds[1]);
  auto child = spawn(argv, env, SpawnIo{write_end.get(), write_end.get(), -1});
  if (!child) return child.error();
  write_end.reset();
  std::string output;
  const double deadline = mono_ms() + timeout_ms;
  for (char buffer[4096];;) {
    pollfd pfd{read_end.get(), POLLIN, 0};
    int rc = ::poll(&pfd, 1, static_cast<int>(std::max(0.0, deadline - mono_ms())));
    if (rc <= 0) {
      if (rc < 0 && errno == EINTR) continue;
      signal_pidfd(child->pidfd, SIGKILL);
      (void)wait_pidfd(child->pidfd, 1000);
      (void)reap(*child);
      return make_error(argv[0] + " did not finish in time");
    }
    ssize_t n = ::read(read_end.get(), buffer, sizeof buffer);
    if (n > 0) {
      output.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  (void)wait_pidfd(child->pidfd, std::max(0.0, deadline - mono_ms()));
  std::string status = reap(*child);
  if (status != "exit:0") return make_error(argv[0] + " ended with " + status + ": " + output);
  return output;
}

// ---------------------------------------------------------------------------------------------
// The demo server

Result<void> connect_to_server() {
  UniqueFd sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!sock.valid()) return errno_error("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(SERVER_PORT);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(sock.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return errno_error("connect");
  }
  return quillmar::ok();
}

struct ServerStatus {
  long pid = 0;
  std::uint64_t page_loads = 0;
  std::string cwd;
};

Result<ServerStatus> fetch_status() {
  UniqueFd sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!sock.valid()) return errno_error("socket");
  timeval timeout{STATUS_TIMEOUT_MS / 1000, (STATUS_TIMEOUT_MS % 1000) * 1000};
  ::setsockopt(sock.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::setsockopt(sock.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(SERVER_PORT);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(sock.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return errno_error("connect");
  }
  static constexpr char request[] =
      "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1:8787\r\nConnection: close\r\n\r\n";
  if (::send(sock.get(), request, sizeof request - 1, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof request - 1)) {
    return errno_error("send");
  }
  std::string response;
  for (char buffer[2048];;) {
    ssize_t n = ::recv(sock.get(), buffer, sizeof buffer, 0);
    if (n > 0) {
      response.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      return errno_error("recv");
    }
  }
  if (response.rfind("HTTP/1.1 200", 0) != 0) return make_error("status request failed");
  auto body_at = response.find("\r\n\r\n");
  if (body_at == std::string::npos) return make_error("status response without a body");
  auto json = nlohmann::json::parse(response.substr(body_at + 4), nullptr, false);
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
// X11

int ignore_x_error(Display*, XErrorEvent*) { return 0; }  // a window may vanish between event and query

struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

std::optional<long> window_pid(Display* display, Window window, Atom net_wm_pid) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::optional<long> pid;
  if (XGetWindowProperty(display, window, net_wm_pid, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                         &data) == Success &&
      data != nullptr && format == 32 && count == 1) {
    pid = *reinterpret_cast<long*>(data);
  }
  if (data != nullptr) XFree(data);
  return pid;
}

std::string window_name(Display* display, Window window) {
  char* name = nullptr;
  std::string result;
  if (XFetchName(display, window, &name) && name != nullptr) result = name;
  if (name != nullptr) XFree(name);
  return result;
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
// One measured run

class Probe {
 public:
  explicit Probe(Options options) : options_(std::move(options)) {
    for (char** var = environ; *var != nullptr; ++var) env_.emplace_back(*var);
  }

  Result<void> run();
  // Whatever happened, ends every process this run started, by PID, and reaps them.
  void clean_up();
  void print() const;

 private:
  void record(const std::string& key, const std::string& value) { results_.emplace_back(key, value); }
  void record(const std::string& key, double value, int decimals = 1) { record(key, fixed(value, decimals)); }

  Result<void> start_session_bus();
  Result<void> start_program();
  Result<void> wait_until_shown();
  void snapshot_at_shown();
  Result<void> idle_and_measure();
  Result<void> close_program();
  void check_leftovers();
  void report_trace();

  Options options_;
  std::vector<std::string> env_;
  DisplayPtr display_;

  bool is_bus_process(pid_t pid) const {
    auto it = bus_processes_.find(pid);
    auto stat = read_stat(pid);
    return it != bus_processes_.end() && stat && stat->start_ticks == it->second;
  }

  std::optional<Child> bus_;
  std::map<pid_t, std::uint64_t> bus_processes_;  // pid, start time
  std::optional<Child> spawned_;  // the program, or strace running it
  pid_t target_ = -1;             // the program's process
  UniqueFd target_pidfd_;
  std::string exit_status_;

  double exec_mono_ = 0, exec_real_ = 0;
  double map_ms_ = NAN, listen_ms_ = NAN, shown_ms_ = NAN, exit_ms_ = NAN;
  std::uint64_t loads_before_ = 0;
  std::optional<ServerStatus> status_at_shown_;
  UniqueFd server_pidfd_;

  // CPU at the moment the page was shown, for the idle window.
  std::uint64_t ui_ticks_at_shown_ = 0;
  std::map<pid_t, std::uint64_t> ui_threads_at_shown_;
  std::vector<double> later_loads_ms_;  // traced runs: each later page load, ms after exec
  std::map<pid_t, ProcStat> tree_at_shown_;

  std::vector<std::pair<std::string, std::string>> results_;
};

Result<void> Probe::start_session_bus() {
  const fs::path dir = options_.session_bus_dir;
  const std::string address = "unix:path=" + (dir / "bus").string();
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return errno_error("pipe");
  UniqueFd read_end(fds[0]), write_end(fds[1]);
  auto daemon = spawn({"dbus-daemon", "--session", "--nofork", "--address=" + address, "--print-address=3"}, env_,
                      SpawnIo{-1, -1, write_end.get()});
  if (!daemon) return daemon.error();
  bus_ = std::move(*daemon);
  write_end.reset();
  // The daemon prints its address once it accepts connections.
  pollfd pfd{read_end.get(), POLLIN, 0};
  if (::poll(&pfd, 1, 5000) <= 0) return make_error("the session bus did not start");
  env_.push_back("DBUS_SESSION_BUS_ADDRESS=" + address);

  // A desktop session has the accessibility bus and its registry running already; start them now
  // so that neither program pays for launching them.
  auto a11y = run_capture({"dbus-send", "--session", "--print-reply=literal", "--dest=org.a11y.Bus", "/org/a11y/bus",
                           "org.a11y.Bus.GetAddress"},
                          env_, 10000);
  if (!a11y) return make_error("cannot start the accessibility bus: " + a11y.error().message);
  std::string a11y_address = *a11y;
  a11y_address.erase(0, a11y_address.find_first_not_of(" \t\n"));
  a11y_address.erase(a11y_address.find_last_not_of(" \t\n") + 1);
  // The accessibility bus may not route activations for a moment after it answered: ask again.
  Result<std::string> registry = make_error("not asked");
  for (int attempt = 0; attempt < 5 && !registry; ++attempt) {
    if (attempt > 0) {
      std::fprintf(stderr, "quillmar_startup_probe: asking the registry again: %s\n", registry.error().message.c_str());
      ::usleep(100'000);
    }
    registry = run_capture({"dbus-send", "--bus=" + a11y_address, "--print-reply", "--dest=org.a11y.atspi.Registry",
                            "/org/a11y/atspi/registry", "org.freedesktop.DBus.Peer.Ping"},
                           env_, 10000);
  }
  if (!registry) return make_error("cannot start the accessibility registry: " + registry.error().message);
  // The bus's services re-parent themselves to us: whatever runs below us now is the bus.
  for (pid_t pid : descendants(::getpid())) {
    if (auto stat = read_stat(pid)) bus_processes_.emplace(pid, stat->start_ticks);
  }
  return quillmar::ok();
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

  exec_real_ = real_s();
  exec_mono_ = mono_ms();
  auto child = spawn(argv, env_, SpawnIo{output.get(), output.get(), -1});
  if (!child) return child.error();
  spawned_ = std::move(*child);
  if (options_.trace_dir.empty()) {
    target_ = spawned_->pid;
    target_pidfd_ = open_pidfd(target_);
    return quillmar::ok();
  }
  // Under strace the program is strace's child, once strace has started it.
  const std::string program_name = fs::path(options_.program[0]).filename().string();
  // Nothing signals that strace has started it: look for it each millisecond, for 5 s at most.
  for (int waited = 0; waited < 5000 && !g_stop; ++waited) {
    for (pid_t pid : descendants(spawned_->pid)) {
      if (exe_name(pid) == program_name) {
        target_ = pid;
        target_pidfd_ = open_pidfd(pid);
        return quillmar::ok();
      }
    }
    ::usleep(1000);
  }
  return make_error("strace did not start " + program_name);
}

Result<void> Probe::wait_until_shown() {
  Display* display = display_.get();
  const Window root = DefaultRootWindow(display);
  const Atom net_wm_pid = XInternAtom(display, "_NET_WM_PID", False);
  const double deadline = exec_mono_ + options_.timeout_ms;
  double next_port_poll = exec_mono_, next_status_poll = exec_mono_;
  bool listening = !options_.own_server;

  while (std::isnan(map_ms_) || std::isnan(shown_ms_)) {
    while (XPending(display) > 0) {
      const double when = mono_ms();
      XEvent event;
      XNextEvent(display, &event);
      if (event.type != MapNotify || event.xmap.event != root || event.xmap.override_redirect || !std::isnan(map_ms_)) {
        continue;
      }
      auto pid = window_pid(display, event.xmap.window, net_wm_pid);
      std::string name = window_name(display, event.xmap.window);
      bool ours = pid ? *pid == target_ : (!options_.title.empty() && name == options_.title);
      if (!ours) continue;
      map_ms_ = when - exec_mono_;
      record("window_title", name.empty() ? "-" : name);
    }

    const double now = mono_ms();
    if (now > deadline) {
      return make_error(std::isnan(map_ms_) ? "the window was never mapped" : "the page was never shown");
    }
    if (!listening && now >= next_port_poll) {
      if (connect_to_server()) {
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

    if (!std::isnan(map_ms_) && !std::isnan(shown_ms_)) break;
    double wake = deadline;
    if (!listening) wake = std::min(wake, next_port_poll);
    if (listening && std::isnan(shown_ms_)) wake = std::min(wake, next_status_poll);
    pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {target_pidfd_.get(), POLLIN, 0}};
    int timeout = static_cast<int>(std::ceil(std::max(0.0, wake - mono_ms())));
    if (::poll(fds, 2, timeout) > 0 && (fds[1].revents & POLLIN) != 0) {
      return make_error("the program ended before its page was shown");
    }
    if (g_stop) return make_error("interrupted");
  }
  return quillmar::ok();
}

void Probe::snapshot_at_shown() {
  // Memory first: it is what the brief moment "page shown" is about.
  std::map<std::string, long> pss_by_kind;
  std::map<std::string, int> count_by_kind;
  for (pid_t pid : descendants(target_)) {
    std::string kind = process_kind(exe_name(pid));
    pss_by_kind[kind] += read_pss_kb(pid).value_or(0);
    count_by_kind[kind] += 1;
  }
  record("ui_pss_kb", std::to_string(read_pss_kb(target_).value_or(-1)));
  for (const char* kind : {"web", "network", "webkit_other", "server", "other"}) {
    record(std::string(kind) + "_pss_kb", std::to_string(pss_by_kind[kind]));
    record(std::string(kind) + "_count", std::to_string(count_by_kind[kind]));
  }

  const long tick_ms = 1000 / ::sysconf(_SC_CLK_TCK);
  if (auto stat = read_stat(target_)) ui_ticks_at_shown_ = stat->cpu_ticks;
  record("ui_cpu_to_shown_ms", std::to_string(ui_ticks_at_shown_ * static_cast<std::uint64_t>(tick_ms)));
  ui_threads_at_shown_ = thread_runtimes(target_);
  for (pid_t pid : descendants(target_)) {
    if (auto stat = read_stat(pid)) tree_at_shown_.emplace(pid, *stat);
  }

  if (status_at_shown_) {
    bool in_tree = tree_at_shown_.count(static_cast<pid_t>(status_at_shown_->pid)) != 0;
    record("server_pid", std::to_string(status_at_shown_->pid));
    record("server_in_tree", in_tree ? "1" : "0");
    if (options_.own_server && in_tree) server_pidfd_ = open_pidfd(static_cast<pid_t>(status_at_shown_->pid));
  }
}

Result<void> Probe::idle_and_measure() {
  // Each second's share is kept too: it tells a start-up tail from a periodic wake-up.
  auto ui_ns_now = [&] {
    std::uint64_t total = 0;
    for (const auto& [tid, ns] : thread_runtimes(target_)) total += ns;
    return total;
  };
  auto web_ticks_now = [&] {
    std::uint64_t total = 0;
    for (pid_t pid : descendants(target_)) {
      if (process_kind(exe_name(pid)) == "web") total += read_stat(pid).value_or(ProcStat{}).cpu_ticks;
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
  const auto server_at_shown = read_stat(server);

  // Traced runs also time every later page load; the extra requests would cost the server CPU, so
  // measured runs leave the server alone during the window.
  const bool watch_loads = !options_.trace_dir.empty();
  std::uint64_t loads_seen = status_at_shown_->page_loads;
  double next_status_poll = mono_ms();

  const double start = mono_ms();
  const double end = start + options_.idle_ms;
  double next_sample = start + 1000;
  for (double now = start; now < end; now = mono_ms()) {
    while (XPending(display_.get()) > 0) {
      XEvent event;
      XNextEvent(display_.get(), &event);
    }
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
    pollfd fds[2] = {{ConnectionNumber(display_.get()), POLLIN, 0}, {target_pidfd_.get(), POLLIN, 0}};
    double wake = std::min(end, next_sample);
    if (watch_loads) wake = std::min(wake, next_status_poll);
    if (::poll(fds, 2, static_cast<int>(std::ceil(std::max(0.0, wake - mono_ms())))) > 0 &&
        (fds[1].revents & POLLIN) != 0) {
      return make_error("the program ended during the idle window");
    }
    if (g_stop) return make_error("interrupted");
  }
  sample();  // the window's last, possibly shorter, second
  const auto server_now = read_stat(server);
  if (server_at_shown && server_now && server_now->start_ticks == server_at_shown->start_ticks) {
    record("server_idle_cpu_ms", std::to_string((server_now->cpu_ticks - server_at_shown->cpu_ticks) * tick_ms));
  }
  const double measured_ms = mono_ms() - start;

  record("ui_idle_cpu_by_second_ms", ui_by_second);
  record("web_idle_cpu_by_second_ms", web_by_second);
  auto ui_now = read_stat(target_);
  auto threads_now = thread_runtimes(target_);
  std::map<std::string, std::uint64_t> ticks_by_kind;
  std::uint64_t tree_ticks = 0;
  for (pid_t pid : descendants(target_)) {
    auto stat = read_stat(pid);
    if (!stat) continue;
    auto before = tree_at_shown_.find(pid);
    std::uint64_t used = stat->cpu_ticks;
    if (before != tree_at_shown_.end() && before->second.start_ticks == stat->start_ticks) {
      used -= std::min(used, before->second.cpu_ticks);
    }
    ticks_by_kind[process_kind(exe_name(pid))] += used;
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
    auto closer = spawn({options_.close_command, options_.title}, env_);
    if (!closer) return closer.error();
    (void)wait_pidfd(closer->pidfd, 5000);
    std::string status = reap(*closer);
    if (status != "exit:0") return make_error(options_.close_command + " found no window to close (" + status + ")");
  } else {
    signal_pidfd(target_pidfd_, SIGTERM);
  }
  if (!wait_pidfd(target_pidfd_, 15000)) return make_error("the program did not end after the close request");
  const double ended = mono_ms();
  exit_ms_ = ended - asked;
  record("close_to_exit_ms", exit_ms_);

  if (options_.trace_dir.empty()) {
    exit_status_ = reap(*spawned_);
    spawned_.reset();
  }
  if (server_pidfd_.valid()) {
    // The launcher kills its server when the window closes: it should be gone by now.
    bool gone = wait_pidfd(server_pidfd_, 0) || wait_pidfd(server_pidfd_, 2000);
    record("server_stopped", gone ? "1" : "0");
  }
  return quillmar::ok();
}

void Probe::check_leftovers() {
  // What the program started and left behind is now ours (child subreaper), apart from the bus.
  auto leftovers = [&] {
    std::vector<std::pair<pid_t, UniqueFd>> found;
    for (pid_t pid : descendants(::getpid())) {
      if (is_bus_process(pid) || (spawned_ && pid == spawned_->pid)) continue;
      found.emplace_back(pid, open_pidfd(pid));
    }
    return found;
  };
  std::string at_exit, killed;
  auto first = leftovers();
  for (auto& [pid, pidfd] : first) at_exit += (at_exit.empty() ? "" : ",") + exe_name(pid);
  // WebKit's helpers end once their UI process is gone; give them a moment to notice.
  for (auto& [pid, pidfd] : first) (void)wait_pidfd(pidfd, 3000);
  for (auto& [pid, pidfd] : leftovers()) {
    killed += (killed.empty() ? "" : ",") + exe_name(pid);
    signal_pidfd(pidfd, SIGKILL);
  }
  record("alive_at_exit", at_exit.empty() ? "-" : at_exit);
  record("killed_leftovers", killed.empty() ? "-" : killed);
  if (spawned_) {  // strace ends once every process it traces has ended
    (void)wait_pidfd(spawned_->pidfd, 10000);
    exit_status_ = reap(*spawned_);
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
  if (!options_.session_bus_dir.empty()) {
    if (auto bus = start_session_bus(); !bus) return bus;
  }
  if (options_.own_server) {
    if (connect_to_server()) return make_error("something already accepts connections on 127.0.0.1:8787");
  } else {
    auto status = fetch_status();
    if (!status) return make_error("no demo server answers on 127.0.0.1:8787: " + status.error().message);
    loads_before_ = status->page_loads;
  }

  XSetErrorHandler(&ignore_x_error);
  display_.reset(XOpenDisplay(nullptr));
  if (!display_) return make_error("cannot open the display");
  XSelectInput(display_.get(), DefaultRootWindow(display_.get()), SubstructureNotifyMask);
  XSync(display_.get(), False);

  if (auto started = start_program(); !started) return started;
  if (auto shown = wait_until_shown(); !shown) return shown;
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
  signal_pidfd(target_pidfd_, SIGKILL);
  if (spawned_) signal_pidfd(spawned_->pidfd, SIGKILL);
  // The bus and its services are asked first, then everything still below us is killed.
  if (bus_) {
    std::vector<std::pair<pid_t, UniqueFd>> tree;
    for (pid_t pid : descendants(::getpid())) {
      if (is_bus_process(pid) && pid != bus_->pid) tree.emplace_back(pid, open_pidfd(pid));
    }
    signal_pidfd(bus_->pidfd, SIGTERM);
    for (auto& [pid, pidfd] : tree) signal_pidfd(pidfd, SIGTERM);
    (void)wait_pidfd(bus_->pidfd, 2000);
    for (auto& [pid, pidfd] : tree) (void)wait_pidfd(pidfd, 1000);
  }
  for (int round = 0; round < 3; ++round) {
    auto rest = descendants(::getpid());
    if (rest.empty()) break;
    for (pid_t pid : rest) {
      UniqueFd pidfd = open_pidfd(pid);
      signal_pidfd(pidfd, SIGKILL);
      (void)wait_pidfd(pidfd, 2000);
    }
  }
  spawned_.reset();
  bus_.reset();
  // Every child and adopted orphan has ended: collect them all.
  while (::waitpid(-1, nullptr, 0) > 0 || errno == EINTR) {
  }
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
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
    std::perror("quillmar_startup_probe: PR_SET_CHILD_SUBREAPER");
    return 1;
  }
  Probe probe(std::move(options).value());
  auto result = probe.run();
  probe.clean_up();
  if (g_stop) return 130;
  if (!result) {
    std::fprintf(stderr, "quillmar_startup_probe: %s\n", result.error().message.c_str());
    return 1;
  }
  probe.print();
  return 0;
}
