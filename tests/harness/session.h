// A private desktop session: an Xvfb display and a D-Bus session bus of its own, so that nothing
// the toolkit starts on the bus's behalf outlives the test or the benchmark run.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "harness/files.h"
#include "harness/process.h"

namespace quillmar::harness {

// A dbus-daemon of its own, listening on `dir`/bus, with its output in `dir`/bus.out and bus.err.
class SessionBus {
 public:
  struct Options {
    // Also start the accessibility bus and its registry, as a desktop session has them running
    // already, so that a program's first use of them doesn't pay for starting them.
    bool accessibility = false;
  };
  // Returns once the bus accepts connections (and, with `accessibility`, once the registry
  // answers). `env` is the daemon's environment and that of the requests starting the
  // accessibility services. Throws std::runtime_error when the bus or a service did not start;
  // the message begins "cannot start the accessibility" when it was one of those.
  SessionBus(const fs::path& dir, const Environment& env, Options options);
  SessionBus(const fs::path& dir, const Environment& env) : SessionBus(dir, env, Options{}) {}
  // Asks the daemon and the services it started to end (SIGTERM), waits a moment for each, and
  // kills the daemon if it is still there. Services that outlive it are orphans for
  // kill_orphans().
  ~SessionBus();
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;

  // For DBUS_SESSION_BUS_ADDRESS.
  const std::string& address() const { return address_; }
  // Whether `pid` is one of the bus's processes: the daemon, or a process that started below
  // this one while the constructor ran (the services it started).
  bool owns(pid_t pid) const;

 private:
  void start_accessibility(const Environment& env);
  void stop();

  std::string address_;
  std::unique_ptr<Process> daemon_;
  std::map<pid_t, std::uint64_t> processes_;  // PID, start time
};

class Xvfb {
 public:
  Xvfb();
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  const std::string& display() const { return display_; }
  const std::string& session_bus() const { return bus_->address(); }
  // The X server's process, whose CPU time is a share of what its clients cost.
  pid_t pid() const { return server_->pid(); }

 private:
  TempDir dir_;
  std::unique_ptr<Process> server_;
  std::string display_;
  std::unique_ptr<SessionBus> bus_;
};

}  // namespace quillmar::harness
