// The demo lan-server on its own: it takes port 8787 on both loopback addresses, since the web view
// may reach localhost by either, and it refuses to start when either is taken.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "harness.h"

namespace quillmar::e2e {
namespace {

// A TCP socket on [::1]:port: listening when `listen_on` is set, else just connecting.
class Ipv6Loopback {
 public:
  static bool accepts(int port) {
    Ipv6Loopback s;
    return ::connect(s.fd_, s.address(port), sizeof(sockaddr_in6)) == 0;
  }
  explicit Ipv6Loopback(int listen_port = 0) : fd_(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    if (listen_port != 0) {
      listening_ = ::bind(fd_, address(listen_port), sizeof(sockaddr_in6)) == 0 && ::listen(fd_, 4) == 0;
    }
  }
  ~Ipv6Loopback() { ::close(fd_); }
  bool listening() const { return listening_; }

 private:
  const sockaddr* address(int port) {
    address_ = sockaddr_in6{};
    address_.sin6_family = AF_INET6;
    address_.sin6_port = htons(static_cast<std::uint16_t>(port));
    address_.sin6_addr = in6addr_loopback;
    return reinterpret_cast<const sockaddr*>(&address_);
  }
  int fd_;
  bool listening_ = false;
  sockaddr_in6 address_{};
};

class LanServer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(port_taken(8787)) << "something else listens on 127.0.0.1:8787";
    ASSERT_FALSE(Ipv6Loopback::accepts(8787)) << "something else listens on [::1]:8787";
    std::ofstream(dir_.path / "index.html") << "<!doctype html><title>served</title>\n";
  }
  void TearDown() override { kill_orphans(); }

  std::unique_ptr<Process> start() {
    return std::make_unique<Process>(QUILLMAR_LAN_SERVER, std::vector<std::string>{},
                                     std::map<std::string, std::string>{{"PATH", "/usr/bin:/bin"}}, dir_.path,
                                     dir_.path / "out", dir_.path / "err");
  }
  std::string err() const { return read_file(dir_.path / "err"); }

  TempDir dir_;
};

TEST_F(LanServer, ListensOnBothLoopbackAddresses) {
  auto server = start();
  ASSERT_TRUE(poll_until(30s, [] { return port_taken(8787); })) << "never listened on 127.0.0.1: " << err();
  EXPECT_TRUE(Ipv6Loopback::accepts(8787)) << "[::1]:8787 is not the server's: " << err();
}

TEST_F(LanServer, DoesNotStartWhenTheIpv6LoopbackPortIsTaken) {
  Ipv6Loopback squatter(8787);
  ASSERT_TRUE(squatter.listening());
  auto server = start();
  auto status = server->wait_for_exit(30s);
  ASSERT_TRUE(status.has_value()) << "lan-server kept running beside a program on [::1]:8787";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << *status;
  EXPECT_EQ(err(), "lan-server: cannot listen on [::1]:8787: Address already in use\n");
  EXPECT_FALSE(port_taken(8787)) << "nothing is left listening on 127.0.0.1";
}

}  // namespace
}  // namespace quillmar::e2e
