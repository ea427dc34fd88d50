#include "app/server_port.h"

#include <algorithm>
#include <set>
#include <unordered_map>

#include "settings/identity.h"

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

namespace quillmar::app {
namespace {

int own_pid() {
#ifdef _WIN32
  return static_cast<int>(::_getpid());
#else
  return static_cast<int>(::getpid());
#endif
}

// Far more than any real chain of parents: a table that loops (pids reused while it was read) ends.
constexpr int MAX_ANCESTORS = 4096;

class ProcessIndex {
 public:
  explicit ProcessIndex(const std::vector<platform::ProcessEntry>& processes) {
    for (const auto& entry : processes) by_pid_.emplace(entry.pid, &entry);
  }
  const platform::ProcessEntry* find(int pid) const {
    auto it = by_pid_.find(pid);
    return it == by_pid_.end() ? nullptr : it->second;
  }
  // `pid` and its ancestors, nearest first, as far as the table knows them.
  std::vector<int> line_of(int pid) const {
    std::vector<int> line;
    for (int p = pid, steps = 0; p > 0 && steps < MAX_ANCESTORS; ++steps) {
      line.push_back(p);
      const auto* entry = find(p);
      if (entry == nullptr || entry->parent == p) break;
      p = entry->parent;
    }
    return line;
  }

 private:
  std::unordered_map<int, const platform::ProcessEntry*> by_pid_;
};

// Linux: whether `pid` is one of the server's processes. It descends from the launcher, and either
// from the server too, or from a process in another session than the launcher's: everything else
// the launcher starts stays in its session, while the server leads one of its own, and a process
// of the server's that left for a session of its own (a daemon) and was orphaned came to the
// launcher, its adopter.
bool in_server_tree(const PortSnapshot& snapshot, const ProcessIndex& index, int pid) {
  if (!snapshot.server_pid) return false;
  const auto line = index.line_of(pid);
  const auto self = std::find(line.begin(), line.end(), snapshot.self_pid);
  if (self == line.end() || self == line.begin()) return false;
  if (std::find(line.begin(), self, *snapshot.server_pid) != self) return true;
  const auto* launcher = index.find(snapshot.self_pid);
  const auto* entry = index.find(pid);
  return launcher != nullptr && entry != nullptr && entry->session != launcher->session;
}

std::string port_text() { return "port " + std::to_string(SERVER_PORT); }

// The sentence that names the holder of a listener that is not the server's.
std::string holder_notice(const PortSnapshot& snapshot, const ProcessIndex& index, std::optional<int> holder,
                          std::optional<bool> another_user) {
  const std::string product(settings::PRODUCT_NAME);
  if (holder && snapshot.same_program) {
    // Another run of this program by this user, above the holder: its own server, most likely.
    const auto line = index.line_of(*holder);
    for (int pid : line) {
      if (pid != snapshot.self_pid && snapshot.same_program(pid)) {
        return product + " is already running (process " + std::to_string(pid) + "): its server holds " + port_text();
      }
    }
  }
  std::string notice = "Port " + std::to_string(SERVER_PORT) + " is in use by another program";
  std::vector<std::string> about;
  const auto* entry = holder ? index.find(*holder) : nullptr;
  if (holder) about.push_back("process " + std::to_string(*holder));
  if (another_user.value_or(false)) about.push_back("another user");
  std::string joined;
  for (const auto& part : about) joined += (joined.empty() ? "" : ", ") + part;
  if (entry != nullptr && !entry->name.empty()) {
    notice += ": " + entry->name + (joined.empty() ? "" : " (" + joined + ")");
  } else if (!joined.empty()) {
    notice += " (" + joined + ")";
  }
  return notice;
}

#ifndef _WIN32
// Whether every listener is a socket that the server or a process below it holds. The server is
// checked to be the launcher's child still, in the session it leads: a number reused by another
// process after the server ended would not be.
bool held_by_server_tree(const std::vector<platform::PortListener>& listeners, int server, int self) {
  auto entry = platform::process_entry(server);
  if (!entry || entry->parent != self || entry->session != server) return false;
  std::set<std::uint64_t> sockets;
  std::vector<int> pending{server};
  std::set<int> seen;
  while (!pending.empty() && seen.size() < static_cast<std::size_t>(MAX_ANCESTORS)) {
    const int pid = pending.back();
    pending.pop_back();
    if (!seen.insert(pid).second) continue;
    for (std::uint64_t socket : platform::open_sockets(pid)) sockets.insert(socket);
    for (int child : platform::child_processes(pid)) pending.push_back(child);
  }
  return std::all_of(listeners.begin(), listeners.end(),
                     [&](const platform::PortListener& l) { return l.socket != 0 && sockets.count(l.socket) > 0; });
}
#endif

}  // namespace

void ServerProcesses::started(int pid, std::shared_ptr<const platform::OwnedHandle> group) {
  std::lock_guard lock(mutex_);
  pid_ = pid;
  group_ = std::move(group);
}

std::optional<int> ServerProcesses::pid() const {
  std::lock_guard lock(mutex_);
  return pid_;
}

std::shared_ptr<const platform::OwnedHandle> ServerProcesses::group() const {
  std::lock_guard lock(mutex_);
  return group_;
}

std::string vacant_port_notice() {
  return "Port " + std::to_string(SERVER_PORT) + " is not held by " + std::string(settings::PRODUCT_NAME) +
         "'s server: nothing listens there now";
}

shell::PortVerdict judge_port(const PortSnapshot& snapshot) {
  if (snapshot.listeners.empty()) return {shell::PortHolder::Vacant, vacant_port_notice()};
  const ProcessIndex index(snapshot.processes);

  // The sockets the server's processes hold, read once for all listeners (Linux).
  std::set<std::uint64_t> server_sockets;
  if (!snapshot.in_server_group && snapshot.server_pid && snapshot.open_sockets) {
    for (const auto& entry : snapshot.processes) {
      if (!in_server_tree(snapshot, index, entry.pid)) continue;
      for (std::uint64_t socket : snapshot.open_sockets(entry.pid)) server_sockets.insert(socket);
    }
  }
  for (const auto& listener : snapshot.listeners) {
    bool ours = false;
    std::optional<int> holder = listener.pid;
    if (snapshot.in_server_group) {
      ours = listener.pid && snapshot.in_server_group(*listener.pid);
    } else {
      ours = listener.socket != 0 && server_sockets.count(listener.socket) > 0;
      if (!ours && !holder && snapshot.socket_holder && listener.socket != 0) holder = snapshot.socket_holder(listener.socket);
    }
    // Which program the Windows HTTP service listens for, Windows does not say: not ours, as far
    // as anyone can show.
    if (!ours && listener.http_service) {
      return {shell::PortHolder::Foreign,
              "Port " + std::to_string(SERVER_PORT) + " is in use by the Windows HTTP service (process " +
                  std::to_string(listener.pid.value_or(0)) + ") for a program Windows does not name"};
    }
    if (!ours) return {shell::PortHolder::Foreign, holder_notice(snapshot, index, holder, listener.another_user)};
  }
  return {shell::PortHolder::Ours, ""};
}

shell::PortCheck server_port_check(std::shared_ptr<const ServerProcesses> server) {
  struct Reaping {
    std::mutex mutex;
    std::set<int> handed;  // adopted children given to a reaper
  };
  auto reaping = std::make_shared<Reaping>();
  return [server = std::move(server), reaping]() -> shell::PortVerdict {
    PortSnapshot snapshot;
    snapshot.self_pid = own_pid();
    snapshot.server_pid = server->pid();
    auto listeners = platform::loopback_listeners(SERVER_PORT);
    // What can't be read can't be shown to be the server's.
    if (!listeners) return {shell::PortHolder::Foreign, "Port " + std::to_string(SERVER_PORT) +
                                                            " cannot be checked: " + listeners.error().message};
    snapshot.listeners = std::move(listeners).value();
    if (snapshot.listeners.empty()) return {shell::PortHolder::Vacant, vacant_port_notice()};
#ifndef _WIN32
    // The usual answer, at the cost of the server's own descriptors: every listener is a socket of
    // the server or of a process below it. Anything else is decided on the whole process table.
    if (snapshot.server_pid && held_by_server_tree(snapshot.listeners, *snapshot.server_pid, snapshot.self_pid)) {
      return {shell::PortHolder::Ours, ""};
    }
#endif
    auto processes = platform::process_table();
    if (processes) snapshot.processes = std::move(processes).value();
    snapshot.same_program = &platform::runs_this_program_as_this_user;
#ifdef _WIN32
    if (auto group = server->group(); group && group->valid()) {
      snapshot.in_server_group = [group](int pid) { return platform::process_in_group(*group, pid); };
    } else {
      snapshot.in_server_group = [](int) { return false; };
    }
#else
    snapshot.open_sockets = &platform::open_sockets;
    snapshot.socket_holder = &platform::socket_holder;
    // The launcher's children from another session than its own are orphans it adopted from the
    // server's processes (everything else it starts stays in its session): nobody else waits for
    // them, so they are reaped here rather than left as zombies.
    const ProcessIndex index(snapshot.processes);
    if (const auto* self = index.find(snapshot.self_pid)) {
      std::lock_guard lock(reaping->mutex);
      for (const auto& entry : snapshot.processes) {
        if (entry.parent != snapshot.self_pid || entry.session == self->session || entry.pid == snapshot.server_pid) {
          continue;
        }
        if (!reaping->handed.insert(entry.pid).second) continue;
        const int pid = entry.pid;
        // Once reaped, the number may name another orphan later.
        auto reaped = [reaping, pid] {
          std::lock_guard lock(reaping->mutex);
          reaping->handed.erase(pid);
        };
        if (!platform::reap_when_ended(pid, reaped)) reaping->handed.erase(pid);
      }
    }
#endif
    return judge_port(snapshot);
  };
}

}  // namespace quillmar::app
