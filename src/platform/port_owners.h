// Who listens on a TCP port of the loopback addresses, and the processes around them: what the
// system says, for the launcher's check that only its own server holds the server's port
// (app/server_port.h decides from these facts; tests give it tables of their own).
//
// Linux reads the kernel's socket table (/proc/net/tcp, /proc/net/tcp6), the process table and
// the descriptors of /proc; Windows asks GetExtendedTcpTable for the listeners with their owning
// processes and the Toolhelp snapshot for the process table. Every call may run on any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/handle.h"
#include "platform/result.h"

namespace quillmar::platform {

// A listening TCP socket that a connection to 127.0.0.1 or [::1] on its port can reach: bound to
// a loopback address or to a wildcard one, of either family.
struct PortListener {
  std::string address;               // as bound: "127.0.0.1", "::1", "0.0.0.0", "::", "::ffff:127.0.0.1"
  std::uint64_t socket = 0;          // Linux: the socket's inode, the key to its holders' descriptors
  std::optional<int> pid;            // Windows: the process that owns it, when the system knows; Linux: unknown here
  std::optional<bool> another_user;  // whether it belongs to a user other than this process's
  // Windows: the System process owns it (process 4): the kernel's HTTP service (HTTP.sys) listens
  // there for whichever program registered an address of the port with it, and no documented call
  // says which one did (docs/windows.md).
  bool http_service = false;
};

// Every such listener on `port`, in the system's order.
Result<std::vector<PortListener>> loopback_listeners(std::uint16_t port);

struct ProcessEntry {
  int pid = 0;
  int parent = 0;
  int session = 0;   // POSIX session id; 0 on Windows
  std::string name;  // the program's short name ("lan-server", "python3")
};

// The processes this process can see, in no particular order.
Result<std::vector<ProcessEntry>> process_table();

// One entry of that table, read alone; nullopt when the process has gone. Linux only.
std::optional<ProcessEntry> process_entry(int pid);

// The processes `pid` started that still run as its children. Linux only (empty elsewhere, and
// where the kernel lists no children).
std::vector<int> child_processes(int pid);

// Whether `pid` is another run of this very program by this process's user: it runs as the same
// user, from the same executable file as this process or a copy of it (Linux: /proc/<pid>/exe and
// /proc/self/exe name one file, by device and inode, or two files of the same bytes, as another
// installation of this build has; Windows: its process image, QueryFullProcessImageNameW, is the
// same file as this process's, by volume and file index, and its token's user SID is ours). False
// when it can't be told (a process of another user, one that has ended). The process's name
// decides nothing: any program may call itself anything.
bool runs_this_program_as_this_user(int pid);

// Linux: the inodes of the sockets `pid` holds open; empty when it has none or they can't be read
// (a process of another user, one that has ended). Elsewhere: empty.
std::vector<std::uint64_t> open_sockets(int pid);

// Linux: a process that holds the socket `socket` open, among those this process may look into;
// nullopt when none is found. Elsewhere: nullopt.
std::optional<int> socket_holder(std::uint64_t socket);

// Windows: whether `pid` runs in `group`, the job object a child was created in (SpawnedProcess);
// elsewhere false.
bool process_in_group(const OwnedHandle& group, int pid);

// Makes this process the parent of its descendants' orphans (a child subreaper): a process that a
// child started and left behind stays among this process's descendants. Linux only; elsewhere, and
// where the system refuses, the descendants' orphans go to the system as usual.
Result<void> adopt_orphans();

// Reaps, when it ends, the adopted child `pid`: one that nobody else waits for. Returns at once; a
// thread of its own blocks until the child ends, reaps it and then calls `reaped`. Linux only.
Result<void> reap_when_ended(int pid, std::function<void()> reaped);

}  // namespace quillmar::platform
