// The readiness probe's connection attempt over Winsock.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <string>

#include <gtest/gtest.h>

#include "platform/net.h"

namespace quillmar::platform {
namespace {

// A listening socket on a port of the loopback address that the system chose.
class LoopbackListener {
 public:
  // Starts Winsock, binds to port 0 on the loopback address and reads back the port the system
  // picked. If any step fails, port_ stays 0, which the test's first assertion catches.
  LoopbackListener() {
    WSADATA data;
    // started_ lets the destructor call WSACleanup only when this startup succeeded.
    started_ = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    socket_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
    // getsockname both reads and overwrites this length.
    int length = sizeof address;
    if (socket_ != INVALID_SOCKET && ::bind(socket_, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
        ::listen(socket_, 4) == 0 && ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      port_ = ::ntohs(address.sin_port);
    }
  }
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;
  ~LoopbackListener() {
    close();
    // The socket is closed before Winsock is cleaned up.
    if (started_) ::WSACleanup();
  }
  void close() {
    if (socket_ != INVALID_SOCKET) ::closesocket(socket_);
    // Resetting the socket makes a second close, such as the destructor after the test's own
    // close, do nothing.
    socket_ = INVALID_SOCKET;
  }
  // port_ is kept after close(), so a later attempt targets the same port with nothing listening
  // on it.
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  unsigned port() const { return port_; }

 private:
  bool started_ = false;
  SOCKET socket_ = INVALID_SOCKET;
  unsigned port_ = 0;
};

TEST(Win32TcpConnect, SucceedsWhileSomethingListensAndFailsOnceItStopped) {
  LoopbackListener listener;
  ASSERT_NE(listener.port(), 0u);
  EXPECT_TRUE(tcp_connect_and_close(listener.address()).ok());
  EXPECT_TRUE(tcp_connect_and_close(listener.address()).ok()) << "each attempt is a connection of its own";
  listener.close();
  auto refused = tcp_connect_and_close(listener.address());
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().message.find("(os error 10061)"), std::string::npos) << refused.error().message;
}

TEST(Win32TcpConnect, RejectsAddressesItCannotUseWithoutTouchingTheNetwork) {
  // These lack a port, have an empty or non-numeric port, exceed 65535, use a host name, or are
  // IPv6 without brackets.
  for (const char* address : {"127.0.0.1", "127.0.0.1:", "127.0.0.1:x", "127.0.0.1:65536", "localhost:8787",
                              "::1:8787"}) {
    EXPECT_FALSE(tcp_connect_and_close(address).ok()) << address;
  }
}

}  // namespace
}  // namespace quillmar::platform
