// Who listens on a loopback port, and the processes around it, as Windows (and Wine) tell it: the
// facts the launcher's port check judges. Every listener and child here is the test's own, on a
// port the system picks.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/port_owners.h"
#include "process/command.h"
#include "win32_test_support.h"

namespace quillmar::win32_testing {
namespace {

using platform::PortListener;

// Wine says whose a socket is only for IPv4 sockets whose descriptor the owning process holds
// itself; Windows says it for every socket.
bool under_wine() {
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

int own_pid() { return static_cast<int>(::GetCurrentProcessId()); }

class Winsock {
 public:
  Winsock() { ok_ = ::WSAStartup(MAKEWORD(2, 2), &data_) == 0; }
  ~Winsock() {
    if (ok_) ::WSACleanup();
  }
  bool ok() const { return ok_; }

 private:
  WSADATA data_{};
  bool ok_ = false;
};

// A listening socket of this process, closed when it goes.
class Listener {
 public:
  // `address` is "127.0.0.1", "0.0.0.0" or "::1"; port 0 lets the system pick one.
  Listener(const char* address, std::uint16_t port) {
    const bool v6 = std::string(address).find(':') != std::string::npos;
    socket_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (socket_ == INVALID_SOCKET) return;
    sockaddr_storage bound{};
    int length = 0;
    if (v6) {
      auto* in6 = reinterpret_cast<sockaddr_in6*>(&bound);
      in6->sin6_family = AF_INET6;
      in6->sin6_port = ::htons(port);
      ::inet_pton(AF_INET6, address, &in6->sin6_addr);
      length = sizeof *in6;
    } else {
      auto* in4 = reinterpret_cast<sockaddr_in*>(&bound);
      in4->sin_family = AF_INET;
      in4->sin_port = ::htons(port);
      ::inet_pton(AF_INET, address, &in4->sin_addr);
      length = sizeof *in4;
    }
    // The call that has Wine hand the descriptor to this process (see the fixture server).
    const BOOL no_delay = TRUE;
    if (::bind(socket_, reinterpret_cast<sockaddr*>(&bound), length) != 0 || ::listen(socket_, 4) != 0 ||
        ::setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&no_delay), sizeof no_delay) !=
            0 ||
        ::getsockname(socket_, reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
      ::closesocket(socket_);
      socket_ = INVALID_SOCKET;
      return;
    }
    port_ = ::ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                       : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  }
  ~Listener() {
    if (socket_ != INVALID_SOCKET) ::closesocket(socket_);
  }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  bool listening() const { return socket_ != INVALID_SOCKET; }
  std::uint16_t port() const { return port_; }

 private:
  SOCKET socket_ = INVALID_SOCKET;
  std::uint16_t port_ = 0;
};

std::vector<PortListener> listeners_on(std::uint16_t port) {
  auto listeners = platform::loopback_listeners(port);
  EXPECT_TRUE(listeners.ok()) << listeners.error().message;
  return listeners ? std::move(listeners).value() : std::vector<PortListener>{};
}

const PortListener* find_address(const std::vector<PortListener>& listeners, const std::string& address) {
  auto it = std::find_if(listeners.begin(), listeners.end(), [&](const auto& l) { return l.address == address; });
  return it == listeners.end() ? nullptr : &*it;
}

// A line the child writes first: a number it reports.
int first_number(process::EventReceiver& events) {
  std::string out;
  while (out.find('\n') == std::string::npos) {
    auto event = events.recv();
    if (!event || event->kind == process::CommandEvent::Kind::Terminated) return 0;
    if (event->kind == process::CommandEvent::Kind::Stdout) out += event->data;
  }
  return std::stoi(out);
}

TEST(Win32PortOwners, LoopbackListenersAreListedWithTheirAddressAndOwner) {
  Winsock winsock;
  ASSERT_TRUE(winsock.ok());
  Listener v4("127.0.0.1", 0);
  ASSERT_TRUE(v4.listening());
  Listener v6("::1", v4.port());
  Listener wildcard("0.0.0.0", 0);
  ASSERT_TRUE(wildcard.listening());

  const auto on_v4 = listeners_on(v4.port());
  const auto* loopback = find_address(on_v4, "127.0.0.1");
  ASSERT_NE(loopback, nullptr) << "the test's own listener is missing";
  EXPECT_EQ(loopback->pid, own_pid());
  EXPECT_EQ(loopback->another_user, false);
  if (v6.listening()) {
    const auto* six = find_address(on_v4, "::1");
    ASSERT_NE(six, nullptr) << "the IPv6 loopback listener is missing";
    if (under_wine()) {
      EXPECT_EQ(six->pid, std::nullopt) << "Wine names the owner of an IPv6 listener now";
      EXPECT_EQ(six->another_user, std::nullopt);
    } else {
      EXPECT_EQ(six->pid, own_pid());
    }
  }
  EXPECT_EQ(on_v4.size(), v6.listening() ? 2u : 1u);

  const auto on_wildcard = listeners_on(wildcard.port());
  ASSERT_EQ(on_wildcard.size(), 1u);
  EXPECT_EQ(on_wildcard[0].address, "0.0.0.0");
  EXPECT_EQ(on_wildcard[0].pid, own_pid());
}

TEST(Win32PortOwners, APortNobodyListensOnHasNoListeners) {
  Winsock winsock;
  ASSERT_TRUE(winsock.ok());
  std::uint16_t port = 0;
  {
    Listener gone("127.0.0.1", 0);
    ASSERT_TRUE(gone.listening());
    port = gone.port();
  }
  EXPECT_TRUE(listeners_on(port).empty());
}

// A child's listener names the child, and the process table knows the child, its parent and its
// program's name.
TEST(Win32PortOwners, AChildsListenerNamesTheChildInTheProcessTable) {
  auto spawned = process::spawn(test_child({"listen"}));
  ASSERT_TRUE(spawned.ok()) << spawned.error().message;
  const int child = spawned->child.pid();
  const int port = first_number(spawned->events);
  ASSERT_GT(port, 0) << "the child did not listen";

  const auto listeners = listeners_on(static_cast<std::uint16_t>(port));
  ASSERT_EQ(listeners.size(), 1u);
  EXPECT_EQ(listeners[0].address, "127.0.0.1");
  EXPECT_EQ(listeners[0].pid, child);

  auto table = platform::process_table();
  ASSERT_TRUE(table.ok()) << table.error().message;
  auto entry = [&](int pid) {
    auto it = std::find_if(table->begin(), table->end(), [&](const auto& e) { return e.pid == pid; });
    return it == table->end() ? nullptr : &*it;
  };
  ASSERT_NE(entry(child), nullptr);
  EXPECT_EQ(entry(child)->parent, own_pid());
  EXPECT_EQ(entry(child)->name, "quillmar_win32_test_child.exe");
  ASSERT_NE(entry(own_pid()), nullptr);
  EXPECT_EQ(entry(own_pid())->name, "quillmar_unit_tests.exe");

  EXPECT_TRUE(process::CommandChild::kill(std::move(spawned->child)).ok());
  collect(spawned->events);
}

// A child created in a group of its own is in it, and so is what it starts; this process and a
// child started without a group are not.
TEST(Win32PortOwners, AGroupHoldsItsChildAndWhatTheChildStarts) {
  auto command = test_child({"start-sleeper"});
  command.own_group = true;
  auto grouped = process::spawn(std::move(command));
  ASSERT_TRUE(grouped.ok()) << grouped.error().message;
  auto group = grouped->child.group();
  ASSERT_TRUE(group && group->valid());
  const int grandchild = first_number(grouped->events);
  ASSERT_GT(grandchild, 0) << "the child did not start its own";
  auto outside = process::spawn(test_child({"sleep"}));
  ASSERT_TRUE(outside.ok()) << outside.error().message;

  EXPECT_TRUE(platform::process_in_group(*group, grouped->child.pid()));
  EXPECT_TRUE(platform::process_in_group(*group, grandchild));
  EXPECT_FALSE(platform::process_in_group(*group, own_pid()));
  EXPECT_FALSE(platform::process_in_group(*group, outside->child.pid()));
  EXPECT_FALSE(platform::process_in_group(platform::OwnedHandle(), grouped->child.pid()));
  EXPECT_FALSE(outside->child.group() && outside->child.group()->valid()) << "a group without asking for one";

  // The group ends nothing on its own: its processes end here, the grandchild with them.
  EXPECT_TRUE(::TerminateJobObject(group->get(), 1));
  collect(grouped->events);
  EXPECT_TRUE(process::CommandChild::kill(std::move(outside->child)).ok());
  collect(outside->events);
}

// "Another launcher of this user" is told by the process's image and token, not by its name: this
// process is one, a child running another program is not, and neither is another program under
// this program's own name in another folder.
TEST(Win32PortOwners, ThisProgramAsThisUserIsToldByTheImageNotTheName) {
  EXPECT_TRUE(platform::runs_this_program_as_this_user(own_pid()));
  TempFolder scratch;
  const fs::path namesake = scratch.path() / platform::current_exe().value().filename();
  ASSERT_TRUE(::CopyFileW(test_child_path().c_str(), namesake.c_str(), TRUE)) << ::GetLastError();
  for (const fs::path& program : {test_child_path(), namesake}) {
    SCOPED_TRACE(utf8(program));
    auto command = test_child({"sleep"});
    command.program = program;
    auto spawned = process::spawn(std::move(command));
    ASSERT_TRUE(spawned.ok()) << spawned.error().message;
    EXPECT_FALSE(platform::runs_this_program_as_this_user(spawned->child.pid()));
    EXPECT_TRUE(process::CommandChild::kill(std::move(spawned->child)).ok());
    collect(spawned->events);
  }
  EXPECT_FALSE(platform::runs_this_program_as_this_user(0));
}

}  // namespace
}  // namespace quillmar::win32_testing
