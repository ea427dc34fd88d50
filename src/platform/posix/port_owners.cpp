#include "platform/port_owners.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string_view>

#include "platform/thread.h"
#include "platform/unique_fd.h"

#ifndef P_PIDFD
#define P_PIDFD 3
#endif

namespace quillmar::platform {
namespace {

constexpr std::string_view LISTEN_STATE = "0A";

// The whole of a small /proc file, read with one descriptor (these files have no size).
std::optional<std::string> read_proc_file(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  std::string text;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

template <class Number>
std::optional<Number> number(std::string_view text, int base = 10) {
  Number value{};
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The kernel writes each 32-bit word of an address in the machine's own byte order as 8 hex digits.
std::optional<std::string> address_text(std::string_view hex) {
  if (hex.size() != 8 && hex.size() != 32) return std::nullopt;
  unsigned char bytes[16];
  const std::size_t words = hex.size() / 8;
  for (std::size_t w = 0; w < words; ++w) {
    auto word = number<std::uint32_t>(hex.substr(w * 8, 8), 16);
    if (!word) return std::nullopt;
    std::memcpy(bytes + 4 * w, &*word, 4);
  }
  char text[64];
  if (words == 1) {
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", bytes[0], bytes[1], bytes[2], bytes[3]);
    return std::string(text);
  }
  static const unsigned char MAPPED[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::memcmp(bytes, MAPPED, 12) == 0) {
    std::snprintf(text, sizeof text, "::ffff:%u.%u.%u.%u", bytes[12], bytes[13], bytes[14], bytes[15]);
    return std::string(text);
  }
  static const unsigned char ZERO[16] = {};
  if (std::memcmp(bytes, ZERO, 16) == 0) return std::string("::");
  static const unsigned char LOOPBACK[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  if (std::memcmp(bytes, LOOPBACK, 16) == 0) return std::string("::1");
  return std::string("other");  // an address that connections to the loopback addresses never reach
}

bool reachable_from_loopback(const std::string& address) {
  return address == "127.0.0.1" || address == "0.0.0.0" || address == "::1" || address == "::" ||
         address == "::ffff:127.0.0.1" || address == "::ffff:0.0.0.0";
}

// One table of /proc/net: its listeners on `port` that the loopback addresses reach.
void read_listeners(const char* path, std::uint16_t port, std::vector<PortListener>& out) {
  auto text = read_proc_file(path);
  if (!text) return;  // no IPv6 in this kernel, say
  std::istringstream lines(*text);
  std::string line;
  std::getline(lines, line);  // the heading
  const uid_t me = ::getuid();
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode)) {
      continue;
    }
    if (state != LISTEN_STATE) continue;
    const auto colon = local.find(':');
    if (colon == std::string::npos) continue;
    auto local_port = number<std::uint16_t>(std::string_view(local).substr(colon + 1), 16);
    auto address = address_text(std::string_view(local).substr(0, colon));
    if (!local_port || *local_port != port || !address || !reachable_from_loopback(*address)) continue;
    PortListener listener;
    listener.address = *address;
    listener.socket = number<std::uint64_t>(inode).value_or(0);
    if (auto owner = number<uid_t>(uid)) listener.another_user = *owner != me;
    out.push_back(std::move(listener));
  }
}

template <class Visit>
void each_process(Visit visit) {
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return;
  while (dirent* entry = ::readdir(proc)) {
    if (auto pid = number<int>(entry->d_name)) visit(*pid);
  }
  ::closedir(proc);
}

// "socket:[12345]" → 12345.
std::optional<std::uint64_t> socket_inode(const char* link) {
  constexpr std::string_view HEAD = "socket:[";
  std::string_view text(link);
  if (!text.starts_with(HEAD) || !text.ends_with("]")) return std::nullopt;
  return number<std::uint64_t>(text.substr(HEAD.size(), text.size() - HEAD.size() - 1));
}

template <class Visit>
void each_socket(int pid, Visit visit) {
  const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  DIR* fds = ::opendir(folder.c_str());
  if (fds == nullptr) return;
  char link[64];
  while (dirent* entry = ::readdir(fds)) {
    if (entry->d_name[0] == '.') continue;
    const ssize_t n = ::readlinkat(::dirfd(fds), entry->d_name, link, sizeof link - 1);
    if (n <= 0) continue;
    link[n] = '\0';
    if (auto inode = socket_inode(link)) {
      if (!visit(*inode)) break;
    }
  }
  ::closedir(fds);
}

}  // namespace

namespace {

// The kernel's socket table through sock_diag: the listeners of one family on `port`, without
// walking every connection of the machine as /proc/net/tcp does. nullopt when netlink is refused.
std::optional<std::vector<PortListener>> diag_listeners(int family, std::uint16_t port) {
  UniqueFd sock(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (!sock.valid()) return std::nullopt;
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } ask{};
  ask.header.nlmsg_len = sizeof ask;
  ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  ask.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  ask.request.sdiag_family = static_cast<__u8>(family);
  ask.request.sdiag_protocol = IPPROTO_TCP;
  ask.request.idiag_states = 1u << TCP_LISTEN;
  ask.request.id.idiag_sport = htons(port);  // listeners are matched on their port by the kernel
  ask.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  ask.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(sock.get(), &ask, sizeof ask, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
    return std::nullopt;
  }
  std::vector<PortListener> listeners;
  const uid_t me = ::getuid();
  alignas(nlmsghdr) char buffer[16384];
  for (;;) {
    const ssize_t n = ::recv(sock.get(), buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    auto length = static_cast<unsigned>(n);
    for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, length); h = NLMSG_NEXT(h, length)) {
      if (h->nlmsg_type == NLMSG_DONE) return listeners;
      if (h->nlmsg_type == NLMSG_ERROR) return std::nullopt;
      const auto* message = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
      if (ntohs(message->id.idiag_sport) != port) continue;
      char text[INET6_ADDRSTRLEN] = "";
      ::inet_ntop(family, message->id.idiag_src, text, sizeof text);
      std::string address(text);
      if (!reachable_from_loopback(address)) continue;
      PortListener listener;
      listener.address = std::move(address);
      listener.socket = message->idiag_inode;
      listener.another_user = message->idiag_uid != me;
      listeners.push_back(std::move(listener));
    }
  }
}

}  // namespace

Result<std::vector<PortListener>> loopback_listeners(std::uint16_t port) {
  auto v4 = diag_listeners(AF_INET, port);
  auto v6 = v4 ? diag_listeners(AF_INET6, port) : std::nullopt;
  if (v4 && v6) {
    v4->insert(v4->end(), std::make_move_iterator(v6->begin()), std::make_move_iterator(v6->end()));
    return std::move(*v4);
  }
  // A kernel without sock_diag: its text tables say the same, at the cost of reading them whole.
  if (::access("/proc/net/tcp", R_OK) != 0) return make_error(std::string("/proc/net/tcp: ") + std::strerror(errno));
  std::vector<PortListener> listeners;
  read_listeners("/proc/net/tcp", port, listeners);
  read_listeners("/proc/net/tcp6", port, listeners);
  return listeners;
}

std::optional<ProcessEntry> process_entry(int pid) {
  auto stat = read_proc_file("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return std::nullopt;  // ended meanwhile
  // "pid (name) state ppid pgrp session ...": the name may hold spaces and parentheses.
  const auto open = stat->find('(');
  const auto close = stat->rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
  std::istringstream rest(stat->substr(close + 1));
  std::string state;
  int parent = 0, group = 0, session = 0;
  if (!(rest >> state >> parent >> group >> session)) return std::nullopt;
  return ProcessEntry{pid, parent, session, stat->substr(open + 1, close - open - 1)};
}

Result<std::vector<ProcessEntry>> process_table() {
  std::vector<ProcessEntry> table;
  each_process([&](int pid) {
    if (auto entry = process_entry(pid)) table.push_back(std::move(*entry));
  });
  if (table.empty()) return make_error("/proc lists no process");
  return table;
}

std::vector<int> child_processes(int pid) {
  std::vector<int> children;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = ::opendir(tasks.c_str());
  if (dir == nullptr) return children;
  // Each thread lists the children it started.
  while (dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    auto text = read_proc_file(tasks + "/" + entry->d_name + "/children");
    if (!text) continue;
    std::istringstream list(*text);
    for (int child; list >> child;) children.push_back(child);
  }
  ::closedir(dir);
  return children;
}

std::vector<std::uint64_t> open_sockets(int pid) {
  std::vector<std::uint64_t> sockets;
  each_socket(pid, [&](std::uint64_t inode) {
    sockets.push_back(inode);
    return true;
  });
  return sockets;
}

std::optional<int> socket_holder(std::uint64_t socket) {
  std::optional<int> holder;
  each_process([&](int pid) {
    if (holder) return;
    each_socket(pid, [&](std::uint64_t inode) {
      if (inode != socket) return true;
      holder = pid;
      return false;
    });
  });
  return holder;
}

bool runs_this_program_as_this_user(int pid) {
  if (pid <= 0) return false;
  const std::string proc = "/proc/" + std::to_string(pid);
  // The owner of its /proc folder is the user it runs as (its real and effective ids may differ
  // only for a program that changed them, which a launcher of ours never does).
  struct stat folder {};
  if (::stat(proc.c_str(), &folder) != 0 || folder.st_uid != ::getuid()) return false;
  // Opening another process's exe link takes the right to trace it: a process of another user
  // (or a protected one) gives no answer, and counts as another program.
  UniqueFd theirs(::open((proc + "/exe").c_str(), O_RDONLY | O_CLOEXEC));
  UniqueFd ours(::open("/proc/self/exe", O_RDONLY | O_CLOEXEC));
  if (!theirs.valid() || !ours.valid()) return false;
  struct stat their_file {}, our_file {};
  if (::fstat(theirs.get(), &their_file) != 0 || ::fstat(ours.get(), &our_file) != 0) return false;
  if (their_file.st_dev == our_file.st_dev && their_file.st_ino == our_file.st_ino) return true;
  // Another installation of this very build (a copy of the file) is this program too.
  if (their_file.st_size != our_file.st_size) return false;
  std::vector<char> a(65536), b(65536);
  for (;;) {
    const ssize_t n = ::read(theirs.get(), a.data(), a.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    for (ssize_t got = 0; got < n;) {
      const ssize_t m = ::read(ours.get(), b.data() + got, static_cast<std::size_t>(n - got));
      if (m < 0 && errno == EINTR) continue;
      if (m <= 0) return false;
      got += m;
    }
    if (std::memcmp(a.data(), b.data(), static_cast<std::size_t>(n)) != 0) return false;
  }
}

bool process_in_group(const OwnedHandle&, int) { return false; }

Result<void> adopt_orphans() {
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0) {
    return make_error(std::string("PR_SET_CHILD_SUBREAPER: ") + std::strerror(errno));
  }
  return ok();
}

Result<void> reap_when_ended(int pid, std::function<void()> reaped) {
  // A pidfd names exactly this child: it is unreaped until the wait below, so its number can't
  // have been taken by another process meanwhile.
  const int raw = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (raw < 0) return make_error(std::string("pidfd_open: ") + std::strerror(errno));
  ::fcntl(raw, F_SETFD, FD_CLOEXEC);
  auto pidfd = std::make_shared<UniqueFd>(raw);
  return spawn_detached([pidfd, reaped = std::move(reaped)] {
    siginfo_t info{};
    int rc;
    do {
      rc = ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd->get()), &info, WEXITED);
    } while (rc != 0 && errno == EINTR);
    if (reaped) reaped();
  });
}

}  // namespace quillmar::platform
