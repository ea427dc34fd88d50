#include "harness.h"

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace quillmar::e2e {
namespace {

// Become the reaper of every orphan we leave behind, once, before the first test.
const bool g_subreaper = [] { return ::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0; }();

pid_t spawn(const fs::path& program, const std::vector<std::string>& args,
            const std::map<std::string, std::string>& env, const fs::path& working_dir, const fs::path& out,
            const fs::path& err, int extra_fd) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (extra_fd >= 0) posix_spawn_file_actions_adddup2(&fa, extra_fd, 3);
  posix_spawn_file_actions_addclosefrom_np(&fa, extra_fd >= 0 ? 4 : 3);
  if (!working_dir.empty()) posix_spawn_file_actions_addchdir_np(&fa, working_dir.c_str());

  std::vector<std::string> argv_storage{program.string()};
  argv_storage.insert(argv_storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_storage) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_storage;
  for (const auto& [k, v] : env) env_storage.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : env_storage) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  int rc = posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) throw std::runtime_error("cannot start " + program.string() + ": " + std::strerror(rc));
  return pid;
}

std::map<std::string, std::string> base_environment() {
  std::map<std::string, std::string> env;
  for (const char* name : {"PATH", "LANG", "ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) env[name] = value;
  }
  if (!env.count("PATH")) env["PATH"] = "/usr/local/bin:/usr/bin:/bin";
  return env;
}

}  // namespace

TempDir::TempDir() {
  char tmpl[] = "/tmp/quillmar-e2e-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
  path = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path, ec);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::optional<pid_t> parent_of(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return std::nullopt;
  // The command name in parentheses may itself hold spaces and parentheses.
  auto close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(line.substr(close + 2));
  char state = 0;
  pid_t parent = 0;
  if (!(rest >> state >> parent)) return std::nullopt;
  return parent;
}

bool runs_web_process(pid_t pid) {
  std::error_code error;
  auto exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
  return !error && exe.filename() == "WebKitWebProcess";
}

std::vector<pid_t> web_processes_of(pid_t launcher) {
  std::vector<pid_t> found;
  std::error_code error;
  for (fs::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    if (!runs_web_process(pid)) continue;
    for (auto p = parent_of(pid); p && *p > 1; p = parent_of(*p)) {
      if (*p == launcher) {
        found.push_back(pid);
        break;
      }
    }
  }
  return found;
}

bool port_taken(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool taken = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return taken;
}

bool process_alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

namespace {

void kill_direct_children() {
  pid_t self = ::getpid();
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state;
    pid_t ppid;
    if (rest >> state >> ppid && ppid == self) ::kill(std::stoi(name), SIGKILL);
  }
}

}  // namespace

void kill_orphans() {
  // Killing one orphan can orphan its own children to us in turn: repeat until none is left.
  for (int round = 0; round < 200; ++round) {
    kill_direct_children();
    int status;
    pid_t reaped;
    while ((reaped = ::waitpid(-1, &status, WNOHANG)) > 0) {
    }
    if (reaped < 0 && errno == ECHILD) return;
    std::this_thread::sleep_for(50ms);
  }
}

Process::Process(const fs::path& program, const std::vector<std::string>& args,
                 const std::map<std::string, std::string>& env, const fs::path& working_dir,
                 const fs::path& stdout_file, const fs::path& stderr_file)
    : pid_(spawn(program, args, env, working_dir, stdout_file, stderr_file, -1)) {}

Process::~Process() {
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    int status;
    ::waitpid(pid_, &status, 0);
  }
}

std::optional<int> Process::wait_for_exit(std::chrono::milliseconds limit) {
  if (status_) return status_;
  poll_until(limit, [&] {
    int status;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
    return status_.has_value();
  });
  return status_;
}

Xvfb::Xvfb() {
  (void)g_subreaper;
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
  // Xvfb picks a free display number itself and writes it to descriptor 3 once it accepts clients.
  pid_ = spawn("/usr/bin/Xvfb", {"-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "1280x1024x24"},
               base_environment(), dir_.path, dir_.path / "xvfb.out", dir_.path / "xvfb.err", fds[1]);
  ::close(fds[1]);
  std::string number;
  char c;
  while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  ::close(fds[0]);
  if (number.empty()) throw std::runtime_error("Xvfb did not start: " + read_file(dir_.path / "xvfb.err"));
  display_ = ":" + number;

  fs::path socket = dir_.path / "bus";
  bus_address_ = "unix:path=" + socket.string();
  bus_pid_ = spawn("/usr/bin/dbus-daemon", {"--session", "--nofork", "--nopidfile", "--address=" + bus_address_},
                   base_environment(), dir_.path, dir_.path / "bus.out", dir_.path / "bus.err", -1);
  if (!poll_until(10s, [&] { return fs::exists(socket); })) {
    throw std::runtime_error("the session bus did not start: " + read_file(dir_.path / "bus.err"));
  }
}

Xvfb::~Xvfb() {
  for (pid_t pid : {bus_pid_, pid_}) {
    if (pid <= 0) continue;
    ::kill(pid, SIGTERM);
    int status;
    ::waitpid(pid, &status, 0);
  }
}

// A request on a window that has just gone away must fail that request, not end the test run
// (Xlib's default handler calls exit()).
int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

XClient::XClient(const std::string& display) : name_(display) {
  XSetErrorHandler(&ignore_x_errors);
  display_ = XOpenDisplay(display.c_str());
  if (display_ == nullptr) throw std::runtime_error("cannot open display " + display);
}

XClient::~XClient() { XCloseDisplay(static_cast<Display*>(display_)); }

std::vector<XWindowInfo> XClient::top_level_windows() {
  auto* dpy = static_cast<Display*>(display_);
  Window root_return, parent_return;
  Window* children = nullptr;
  unsigned count = 0;
  std::vector<XWindowInfo> windows;
  if (!XQueryTree(dpy, DefaultRootWindow(dpy), &root_return, &parent_return, &children, &count)) return windows;
  for (unsigned i = 0; i < count; ++i) {
    XWindowInfo info;
    info.id = children[i];
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(dpy, children[i], &attributes)) continue;
    info.width = attributes.width;
    info.height = attributes.height;
    info.mapped = attributes.map_state == IsViewable;
    char* name = nullptr;
    if (XFetchName(dpy, children[i], &name) && name != nullptr) {
      info.title = name;
      XFree(name);
    }
    windows.push_back(info);
  }
  if (children != nullptr) XFree(children);
  return windows;
}

std::pair<std::string, std::string> XClient::wm_class(unsigned long window) {
  XClassHint hint{};
  std::pair<std::string, std::string> names;
  if (XGetClassHint(static_cast<Display*>(display_), window, &hint)) {
    if (hint.res_name != nullptr) names.first = hint.res_name;
    if (hint.res_class != nullptr) names.second = hint.res_class;
    XFree(hint.res_name);
    XFree(hint.res_class);
  }
  return names;
}

std::optional<XWindowInfo> XClient::wait_for_window(const std::string& title, std::chrono::milliseconds limit) {
  std::optional<XWindowInfo> found;
  poll_until(limit, [&] {
    for (const auto& w : top_level_windows()) {
      if (w.title == title && w.mapped) found = w;
    }
    return found.has_value();
  });
  return found;
}

void XClient::request_close(unsigned long window) {
  auto* dpy = static_cast<Display*>(display_);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(dpy, window, False, NoEventMask, &event);
  XFlush(dpy);
}

namespace {

std::vector<std::string> split_combination(const std::string& combination) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : combination) {
    if (c == '+' && !part.empty()) {
      parts.push_back(part);
      part.clear();
    } else {
      part.push_back(c);
    }
  }
  if (!part.empty()) parts.push_back(part);
  return parts;
}

KeySym keysym_of(const std::string& name) {
  if (name == "ctrl") return XK_Control_L;
  if (name == "shift") return XK_Shift_L;
  if (name == "alt") return XK_Alt_L;
  return XStringToKeysym(name.c_str());
}

}  // namespace

void XClient::focus(unsigned long window) {
  auto* dpy = static_cast<Display*>(display_);
  XWindowAttributes attributes;
  if (XGetWindowAttributes(dpy, window, &attributes)) {
    move_pointer(attributes.x + attributes.width / 2, attributes.y + attributes.height / 2);
  }
  XSetInputFocus(dpy, window, RevertToPointerRoot, CurrentTime);
  XSync(dpy, False);
}

void XClient::move_pointer(int x, int y) {
  auto* dpy = static_cast<Display*>(display_);
  XTestFakeMotionEvent(dpy, -1, x, y, CurrentTime);
  XSync(dpy, False);
}

void XClient::button(int number, bool press) {
  auto* dpy = static_cast<Display*>(display_);
  XTestFakeButtonEvent(dpy, static_cast<unsigned>(number), press ? True : False, CurrentTime);
  XSync(dpy, False);
}

void XClient::press_keys(unsigned long window, const std::string& combination) {
  auto* dpy = static_cast<Display*>(display_);
  focus(window);
  std::vector<KeyCode> codes;
  for (const auto& name : split_combination(combination)) {
    KeySym sym = keysym_of(name);
    if (sym == NoSymbol) throw std::runtime_error("unknown key " + name);
    codes.push_back(XKeysymToKeycode(dpy, sym));
  }
  for (KeyCode code : codes) XTestFakeKeyEvent(dpy, code, True, CurrentTime);
  for (auto it = codes.rbegin(); it != codes.rend(); ++it) XTestFakeKeyEvent(dpy, *it, False, CurrentTime);
  XSync(dpy, False);
}

void XClient::scroll(unsigned long window, int button_number, const std::string& modifiers) {
  auto* dpy = static_cast<Display*>(display_);
  focus(window);
  std::vector<KeyCode> held;
  for (const auto& name : split_combination(modifiers)) held.push_back(XKeysymToKeycode(dpy, keysym_of(name)));
  for (KeyCode code : held) XTestFakeKeyEvent(dpy, code, True, CurrentTime);
  button(button_number, true);
  button(button_number, false);
  for (auto it = held.rbegin(); it != held.rend(); ++it) XTestFakeKeyEvent(dpy, *it, False, CurrentTime);
  XSync(dpy, False);
}

void XClient::save_screenshot(const fs::path& png) {
  auto env = base_environment();
  env["DISPLAY"] = name_;
  Process import("/usr/bin/import", {"-window", "root", png.string()}, env, png.parent_path(),
                 png.string() + ".out", png.string() + ".err");
  import.wait_for_exit(30s);
}

int XClient::count_pixels_near(int red, int green, int blue, int tolerance) {
  auto* dpy = static_cast<Display*>(display_);
  Window root = DefaultRootWindow(dpy);
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(dpy, root, &attributes)) return 0;
  XImage* image = XGetImage(dpy, root, 0, 0, static_cast<unsigned>(attributes.width),
                            static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
  if (image == nullptr) return 0;
  auto near = [tolerance](unsigned long value, int wanted) { return std::abs(static_cast<int>(value) - wanted) <= tolerance; };
  int count = 0;
  for (int y = 0; y < attributes.height; ++y) {
    for (int x = 0; x < attributes.width; ++x) {
      unsigned long pixel = XGetPixel(image, x, y);
      if (near((pixel & image->red_mask) >> 16, red) && near((pixel & image->green_mask) >> 8, green) &&
          near(pixel & image->blue_mask, blue)) {
        ++count;
      }
    }
  }
  XDestroyImage(image);
  return count;
}

std::map<std::uint32_t, int> XClient::window_colours(unsigned long window) {
  auto* dpy = static_cast<Display*>(display_);
  std::map<std::uint32_t, int> colours;
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(dpy, window, &attributes) || attributes.map_state != IsViewable) return colours;
  XImage* image = XGetImage(dpy, window, 0, 0, static_cast<unsigned>(attributes.width),
                            static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
  if (image == nullptr) return colours;
  const bool packed = image->bits_per_pixel == 32 && image->red_mask == 0xff0000 && image->green_mask == 0xff00 &&
                      image->blue_mask == 0xff;
  for (int y = 0; y < attributes.height; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(image->data + static_cast<std::ptrdiff_t>(y) * image->bytes_per_line);
    for (int x = 0; x < attributes.width; ++x) {
      const unsigned long pixel = packed ? row[x] : XGetPixel(image, x, y);
      const auto rgb = static_cast<std::uint32_t>(((pixel & image->red_mask) >> 16) << 16 |
                                                  ((pixel & image->green_mask) >> 8) << 8 | (pixel & image->blue_mask));
      ++colours[rgb];
    }
  }
  XDestroyImage(image);
  return colours;
}

Installation::Installation() : Installation(Options{}) {}

Installation::Installation(Options options) {
  fs::create_directories(folder());
  fs::create_directories(home());
  fs::create_directories(data_home());
  fs::copy_file(QUILLMAR_LAUNCHER, launcher());
  // The web-process extension lies in the run-time folder beside the launcher.
  fs::copy(fs::path(QUILLMAR_LAUNCHER).parent_path() / "web-extensions", folder() / "web-extensions",
           fs::copy_options::recursive);
  if (options.with_server) fs::copy_file(QUILLMAR_FIXTURE_SERVER, folder() / "lan-server");
  if (options.with_workdir) fs::create_directories(workdir());
}

std::map<std::string, std::string> Installation::environment(const Xvfb& session,
                                                              const std::map<std::string, std::string>& fixture) const {
  auto env = base_environment();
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

std::vector<nlohmann::json> Installation::events() const {
  std::vector<nlohmann::json> events;
  std::istringstream lines(read_file(events_file()));
  std::string line;
  while (std::getline(lines, line)) {
    auto event = nlohmann::json::parse(line, nullptr, false);
    if (!event.is_discarded()) events.push_back(std::move(event));
  }
  return events;
}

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

}  // namespace quillmar::e2e

namespace quillmar::e2e {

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

bool Installation::release_pages_after_hand_over(std::chrono::milliseconds limit) const {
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
  if (handed_over) std::ofstream(control_file()) << "go\n";
  return handed_over;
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
