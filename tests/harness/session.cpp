#include "harness/session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "harness/proc.h"
#include "platform/unique_fd.h"

namespace quillmar::harness {
namespace {

using Clock = std::chrono::steady_clock;

struct Pipe {
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    read_end.reset(fds[0]);
    write_end.reset(fds[1]);
  }
  platform::UniqueFd read_end, write_end;
};

// The first line written to `fd` (without its newline), read until `limit` has passed; what came
// by then if no newline did.
std::string read_line(int fd, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  std::string line;
  for (char c;;) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd pfd{fd, POLLIN, 0};
    int rc = ::poll(&pfd, 1, static_cast<int>(std::max<decltype(left)>(left, 0)));
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) return line;
    ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == '\n') return line;
    line += c;
  }
}

std::map<pid_t, std::uint64_t> processes_below_us() {
  std::map<pid_t, std::uint64_t> found;
  for (pid_t pid : descendants(::getpid())) {
    if (auto stat = process_stat(pid)) found.emplace(pid, stat->start_ticks);
  }
  return found;
}

std::string trimmed(std::string text) {
  text.erase(0, text.find_first_not_of(" \t\n"));
  text.erase(text.find_last_not_of(" \t\n") + 1);
  return text;
}

}  // namespace

SessionBus::SessionBus(const fs::path& dir, const Environment& env, Options options) {
  const auto before = processes_below_us();
  address_ = "unix:path=" + (dir / "bus").string();
  Pipe ready;
  daemon_ = std::make_unique<Process>(
      Command{"dbus-daemon", {"--session", "--nofork", "--nopidfile", "--address=" + address_, "--print-address=3"},
              env, dir, Output::file(dir / "bus.out"), Output::file(dir / "bus.err"), ready.write_end.get()});
  ready.write_end.reset();
  // Whatever started below us meanwhile is the bus's: the daemon and the services it started.
  auto adopt_new_processes = [&] {
    for (const auto& [pid, start] : processes_below_us()) {
      auto it = before.find(pid);
      if (it == before.end() || it->second != start) processes_.emplace(pid, start);
    }
  };
  try {
    // The daemon prints its address once it accepts connections.
    if (read_line(ready.read_end.get(), 10s).empty()) {
      throw std::runtime_error("the session bus did not start: " + read_file(dir / "bus.err"));
    }
    if (options.accessibility) start_accessibility(env);
  } catch (...) {
    adopt_new_processes();
    stop();
    throw;
  }
  adopt_new_processes();
}

void SessionBus::start_accessibility(const Environment& env) {
  Environment session = env;
  session["DBUS_SESSION_BUS_ADDRESS"] = address_;
  auto a11y = run_to_end(Command{.program = "dbus-send",
                                 .args = {"--session", "--print-reply=literal", "--dest=org.a11y.Bus", "/org/a11y/bus",
                                          "org.a11y.Bus.GetAddress"},
                                 .env = session},
                         10s);
  if (!a11y) throw std::runtime_error("cannot start the accessibility bus: " + a11y.error().message);
  const std::string a11y_address = trimmed(*a11y);
  // The accessibility bus may not route activations for a moment after it answered: ask again.
  Result<std::string> registry = make_error("not asked");
  for (int attempt = 0; attempt < 5 && !registry; ++attempt) {
    if (attempt > 0) {
      std::fprintf(stderr, "%s: asking the accessibility registry again: %s\n", program_invocation_short_name,
                   registry.error().message.c_str());
      std::this_thread::sleep_for(100ms);
    }
    registry = run_to_end(Command{.program = "dbus-send",
                                  .args = {"--bus=" + a11y_address, "--print-reply", "--dest=org.a11y.atspi.Registry",
                                           "/org/a11y/atspi/registry", "org.freedesktop.DBus.Peer.Ping"},
                                  .env = session},
                          10s);
  }
  if (!registry) throw std::runtime_error("cannot start the accessibility registry: " + registry.error().message);
}

SessionBus::~SessionBus() { stop(); }

bool SessionBus::owns(pid_t pid) const {
  auto it = processes_.find(pid);
  if (it == processes_.end()) return false;
  auto stat = process_stat(pid);
  return stat && stat->start_ticks == it->second;
}

void SessionBus::stop() {
  if (!daemon_) return;
  std::vector<Pidfd> services;
  for (const auto& [pid, start] : processes_) {
    if (pid != daemon_->pid() && owns(pid)) services.emplace_back(pid);
  }
  daemon_->signal(SIGTERM);
  for (const auto& service : services) service.signal(SIGTERM);
  (void)daemon_->wait_for_exit(2s);
  for (const auto& service : services) (void)service.wait_for_end(1s);
  daemon_.reset();
}

Xvfb::Xvfb() {
  Pipe display_number;
  // Xvfb picks a free display number itself and writes it to descriptor 3 once it accepts clients.
  server_ = std::make_unique<Process>(
      Command{"/usr/bin/Xvfb", {"-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "1280x1024x24"},
              minimal_environment(), dir_.path, Output::file(dir_.path / "xvfb.out"),
              Output::file(dir_.path / "xvfb.err"), display_number.write_end.get()});
  display_number.write_end.reset();
  std::string number;
  char c;
  while (::read(display_number.read_end.get(), &c, 1) == 1 && c != '\n') number += c;
  if (number.empty()) throw std::runtime_error("Xvfb did not start: " + read_file(dir_.path / "xvfb.err"));
  display_ = ":" + number;
  bus_ = std::make_unique<SessionBus>(dir_.path, minimal_environment());
}

Xvfb::~Xvfb() {
  bus_.reset();
  // Asked, not killed: Xvfb then removes its lock file and socket.
  server_->signal(SIGTERM);
  (void)server_->wait_for_exit(10s);
}

}  // namespace quillmar::harness
