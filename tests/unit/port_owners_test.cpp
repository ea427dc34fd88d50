// What the kernel tells about listeners and processes, read back against sockets and processes
// this test makes itself (never on the server's port, which others may be using).
#include "platform/port_owners.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <future>
#include <map>

#include "platform/unique_fd.h"

namespace quillmar::platform {
namespace {

// A socket listening on `address` (IPv4 or IPv6 text) at a port the system picks, or at `port`.
struct Listening {
  UniqueFd fd;
  std::uint16_t port = 0;
  std::uint64_t inode = 0;
};

Listening listen_on(const char* address, std::uint16_t port = 0) {
  Listening l;
  const bool v6 = std::string_view(address).find(':') != std::string_view::npos;
  l.fd.reset(::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  EXPECT_TRUE(l.fd.valid());
  int yes = 1;
  ::setsockopt(l.fd.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  if (v6) {
    ::setsockopt(l.fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &yes, sizeof yes);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(port);
    ::inet_pton(AF_INET6, address, &a.sin6_addr);
    EXPECT_EQ(::bind(l.fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << address << ": " << errno;
    socklen_t size = sizeof a;
    ::getsockname(l.fd.get(), reinterpret_cast<sockaddr*>(&a), &size);
    l.port = ntohs(a.sin6_port);
  } else {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &a.sin_addr);
    EXPECT_EQ(::bind(l.fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << address << ": " << errno;
    socklen_t size = sizeof a;
    ::getsockname(l.fd.get(), reinterpret_cast<sockaddr*>(&a), &size);
    l.port = ntohs(a.sin_port);
  }
  EXPECT_EQ(::listen(l.fd.get(), 4), 0);
  struct stat st{};
  ::fstat(l.fd.get(), &st);
  l.inode = st.st_ino;
  return l;
}

TEST(PortOwners, ListenersReachableFromTheLoopbackAddressesWithTheirSockets) {
  // One port, taken on each address the loopback reaches: IPv4 loopback, then the IPv6 loopback
  // and the IPv6 wildcard beside it cannot share it, so each family gets a port of its own.
  Listening v4 = listen_on("127.0.0.1");
  Listening v6 = listen_on("::1", v4.port);
  Listening any4 = listen_on("0.0.0.0");
  // A connection to the first is no listener, though its local port is the same.
  UniqueFd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(v4.port);
  ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  ASSERT_EQ(::connect(client.get(), reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  UniqueFd accepted(::accept4(v4.fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
  ASSERT_TRUE(accepted.valid());

  auto listeners = loopback_listeners(v4.port);
  ASSERT_TRUE(listeners.ok()) << listeners.error().message;
  ASSERT_EQ(listeners->size(), 2u);
  std::map<std::string, std::uint64_t> by_address;
  for (const auto& l : *listeners) {
    by_address[l.address] = l.socket;
    EXPECT_EQ(l.another_user, false) << l.address;
    EXPECT_FALSE(l.pid.has_value());
  }
  EXPECT_EQ(by_address, (std::map<std::string, std::uint64_t>{{"127.0.0.1", v4.inode}, {"::1", v6.inode}}));

  auto wildcard = loopback_listeners(any4.port);
  ASSERT_TRUE(wildcard.ok());
  ASSERT_EQ(wildcard->size(), 1u);
  EXPECT_EQ((*wildcard)[0].address, "0.0.0.0");

  // The sockets are found among this process's descriptors, and this process as their holder.
  const auto mine = open_sockets(::getpid());
  for (auto inode : {v4.inode, v6.inode, any4.inode}) {
    EXPECT_NE(std::find(mine.begin(), mine.end(), inode), mine.end()) << inode;
    EXPECT_EQ(socket_holder(inode), ::getpid()) << inode;
  }
  EXPECT_EQ(socket_holder(1), std::nullopt);
}

TEST(PortOwners, TheProcessTableNamesParentsAndSessions) {
  auto table = process_table();
  ASSERT_TRUE(table.ok()) << table.error().message;
  auto self = std::find_if(table->begin(), table->end(), [](const ProcessEntry& e) { return e.pid == ::getpid(); });
  ASSERT_NE(self, table->end());
  EXPECT_EQ(self->parent, ::getppid());
  EXPECT_EQ(self->session, ::getsid(0));
  std::string comm;
  std::getline(std::ifstream("/proc/self/comm"), comm);
  EXPECT_EQ(self->name, comm);
}

// A child that starts a process in a session of its own and ends: the grandchild comes to this
// process, which reaps it when it ends, so it never lingers as a zombie.
TEST(PortOwners, AnAdoptedOrphanIsReapedWhenItEnds) {
  ASSERT_TRUE(adopt_orphans().ok());
  int gate[2], report[2];
  ASSERT_EQ(::pipe2(gate, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(gate[1]);
    ::close(report[0]);
    const pid_t grandchild = ::fork();
    if (grandchild == 0) {
      ::setsid();
      char byte;
      while (::read(gate[0], &byte, 1) < 0 && errno == EINTR) {
      }
      ::_exit(0);
    }
    (void)!::write(report[1], &grandchild, sizeof grandchild);
    ::_exit(0);
  }
  ::close(gate[0]);
  ::close(report[1]);
  pid_t grandchild = -1;
  ASSERT_EQ(::read(report[0], &grandchild, sizeof grandchild), static_cast<ssize_t>(sizeof grandchild));
  ::close(report[0]);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);

  auto table = process_table();
  ASSERT_TRUE(table.ok());
  auto entry = std::find_if(table->begin(), table->end(), [&](const ProcessEntry& e) { return e.pid == grandchild; });
  ASSERT_NE(entry, table->end());
  EXPECT_EQ(entry->parent, ::getpid()) << "the orphan went elsewhere";
  EXPECT_EQ(entry->session, grandchild);

  std::promise<void> reaped;
  ASSERT_TRUE(reap_when_ended(grandchild, [&] { reaped.set_value(); }).ok());
  ::close(gate[1]);  // the grandchild ends
  reaped.get_future().wait();
  errno = 0;
  EXPECT_EQ(::kill(grandchild, 0), -1) << "still there: not reaped";
  EXPECT_EQ(errno, ESRCH);
}

}  // namespace
}  // namespace quillmar::platform

namespace quillmar::platform {
namespace {

// A copy of this test program (a fork) runs this program as this user; the same process after it
// started another program does not, and neither does one that has ended.
TEST(SameProgram, DecidedByTheExecutableFileAndTheUser) {
  EXPECT_TRUE(runs_this_program_as_this_user(::getpid()));
  const pid_t copy = ::fork();
  ASSERT_GE(copy, 0);
  if (copy == 0) {
    ::pause();
    ::_exit(0);
  }
  EXPECT_TRUE(runs_this_program_as_this_user(copy));
  // Made after the copy, which would otherwise hold its write end open too.
  int ready[2];
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  const pid_t other = ::fork();
  ASSERT_GE(other, 0);
  if (other == 0) {
    ::execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(ready[1]);
  char byte;
  // The pipe closes when exec replaced the copy's program (close-on-exec): the exe link then
  // names sleep.
  ASSERT_EQ(::read(ready[0], &byte, 1), 0) << "the second child never started sleep";
  ::close(ready[0]);
  EXPECT_FALSE(runs_this_program_as_this_user(other));
  for (pid_t child : {copy, other}) {
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
  }
  EXPECT_FALSE(runs_this_program_as_this_user(copy)) << "an ended process";
  EXPECT_FALSE(runs_this_program_as_this_user(0));
}

}  // namespace
}  // namespace quillmar::platform
