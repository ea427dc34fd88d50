// Whose the server's port is.
//
// The launcher hands its window to http://localhost:8787, and counts a document of that origin as
// local content, only while every loopback listener on SERVER_PORT belongs to the lan-server it
// started or to a process descended from it. Anything else that listens there (another user's
// program, the server of another running launcher, whatever took the port after our server ended)
// would otherwise get the window and the page's grant.
//
// On Linux a listener is the server's when its socket is among those the server or one of its
// descendants holds open; the server leads a session of its own, and the launcher adopts the
// orphans of its descendants (platform::adopt_orphans), so a server that starts another process
// and lets its first one go still counts. On Windows a listener is the server's when its owning
// process is in the job object the server was created in.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/handle.h"
#include "platform/port_owners.h"
#include "shell/document_trust.h"

namespace quillmar::app {

// The server's port: the one PROBE_ADDRESS and the window's start address name.
inline constexpr std::uint16_t SERVER_PORT = 8787;

// The server the launcher started, as the port check knows it. launch_server fills it in once;
// the checks read it from their own threads.
class ServerProcesses {
 public:
  void started(int pid, std::shared_ptr<const platform::OwnedHandle> group);
  std::optional<int> pid() const;
  // Windows: the server's job object; null before the server started.
  std::shared_ptr<const platform::OwnedHandle> group() const;

 private:
  mutable std::mutex mutex_;
  std::optional<int> pid_;
  std::shared_ptr<const platform::OwnedHandle> group_;
};

// What one check knows of the system: the listeners, the processes, and how to look further.
struct PortSnapshot {
  std::vector<platform::PortListener> listeners;
  std::vector<platform::ProcessEntry> processes;
  int self_pid = 0;
  std::optional<int> server_pid;  // none before the server started
  // Linux: the socket inodes a process holds open.
  std::function<std::vector<std::uint64_t>(int pid)> open_sockets;
  // Linux: who holds a socket that is not the server's (for the notice); nullopt when unknown.
  std::function<std::optional<int>(std::uint64_t socket)> socket_holder;
  // Windows: whether a process is in the server's job. Set: it decides instead of the process tree.
  std::function<bool(int pid)> in_server_group;
  // Whether a process is another run of this program by this user (platform/port_owners.h); unset:
  // none is. A holder below such a process is "already running", whatever the names say.
  std::function<bool(int pid)> same_program;
};

// What the window says of a document or a navigation of the server's origin when nothing listens on
// the port by its verdict: whatever sent the document has gone, and was not shown to be our server.
std::string vacant_port_notice();

// The verdict on `snapshot`: Vacant without listeners (with vacant_port_notice()), Ours when each
// is the server's, otherwise Foreign with the notice that names the first other holder.
shell::PortVerdict judge_port(const PortSnapshot& snapshot);

// The launcher's port check: reads the system (platform/port_owners.h) and judges it. On Linux it
// also hands the orphans the launcher adopted from the server's processes to a reaper.
shell::PortCheck server_port_check(std::shared_ptr<const ServerProcesses> server);

}  // namespace quillmar::app
