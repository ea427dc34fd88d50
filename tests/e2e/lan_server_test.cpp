// The demo lan-server on its own: it takes port 8787 on both loopback addresses, since the web view
// may reach localhost by either, and it refuses to start when either is taken; it ends when its
// standard input ends, as it does when the launcher holding the other end goes; and it answers
// only requests addressed to its own names.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <stdexcept>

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

  // lan-server as the launcher starts it: its standard input a pipe whose write end the test
  // holds (input_) and writes nothing to unless it says so.
  std::unique_ptr<Process> start() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    platform::UniqueFd read_end(fds[0]);
    input_.reset(fds[1]);
    harness::Command command{QUILLMAR_LAN_SERVER, {}, {{"PATH", "/usr/bin:/bin"}}, dir_.path,
                             harness::Output::file(dir_.path / "out"), harness::Output::file(dir_.path / "err")};
    command.in = read_end.get();
    return std::make_unique<Process>(command);
  }
  std::string err() const { return read_file(dir_.path / "err"); }

  TempDir dir_;
  platform::UniqueFd input_;
};

// Writes all of `bytes` to the non-blocking `fd`, waiting at most `limit` for room in the pipe;
// whether it could.
bool write_within(int fd, const std::string& bytes, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) return false;
    pollfd pfd{fd, POLLOUT, 0};
    (void)::poll(&pfd, 1, static_cast<int>(left.count()));
  }
  return true;
}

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

// What arrives on its standard input is read and thrown away (more than a pipe holds, so a server
// that didn't read would leave the writer stuck) and ends nothing; the end of the input ends the
// server with status 0 and frees both addresses.
TEST_F(LanServer, DiscardsWhatItsInputBringsAndEndsWhenTheInputEnds) {
  auto server = start();
  ASSERT_TRUE(poll_until(30s, [] { return port_taken(8787); })) << "never listened on 127.0.0.1: " << err();
  ASSERT_EQ(::fcntl(input_.get(), F_SETFL, O_NONBLOCK), 0);
  std::string bytes = "quit\n\x04\x1a";
  bytes.resize(4 << 20, 'x');
  EXPECT_TRUE(write_within(input_.get(), bytes, 30s)) << "lan-server does not read its standard input";
  EXPECT_FALSE(server->wait_for_exit(0ms).has_value()) << "data on its input ended lan-server: " << err();
  auto status = harness::http_get(8787, "/api/status", 10s);
  ASSERT_TRUE(status.ok()) << status.error().message;
  EXPECT_EQ(status->status, 200);

  const auto closed = std::chrono::steady_clock::now();
  input_.reset();
  auto ended = server->wait_for_exit(10s);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - closed);
  ASSERT_TRUE(ended.has_value()) << "lan-server kept running after its input ended: " << err();
  std::printf("lan-server ended %lld ms after its input did\n", static_cast<long long>(took.count()));
  EXPECT_EQ(harness::describe_exit(*ended), "exit:0") << err();
  EXPECT_FALSE(port_taken(8787));
  EXPECT_FALSE(Ipv6Loopback::accepts(8787));
}

// A page in the browser can make any name resolve to 127.0.0.1 (DNS rebinding); its requests then
// carry that name as their Host. Only the server's own names are answered; everything else gets
// 421 before any route or file is reached, so a refused beacon counts no page load.
TEST_F(LanServer, AnswersOnlyRequestsForItsOwnNames) {
  auto server = start();
  ASSERT_TRUE(poll_until(30s, [] { return port_taken(8787); })) << "never listened on 127.0.0.1: " << err();
  const std::string refusal =
      "lan-server answers only requests for localhost:8787, 127.0.0.1:8787 or [::1]:8787\n";
  struct Case {
    std::string headers;  // the request's header lines after the request line
    bool answered;
  };
  const std::vector<Case> cases = {
      {"Host: localhost:8787\r\n", true},
      {"Host: 127.0.0.1:8787\r\n", true},
      {"Host: [::1]:8787\r\n", true},
      {"Host: LOCALHOST:8787\r\n", true},
      {"Host: LocalHost:8787\r\n", true},
      {"Host: localhost:8787.evil.test\r\n", false},
      {"Host: evil.test\r\n", false},
      {"Host: evil.test:8787\r\n", false},
      {"Host: localhost.evil.test:8787\r\n", false},
      {"Host: localhost\r\n", false},
      {"Host: 127.0.0.1\r\n", false},
      {"Host: [::1]\r\n", false},
      {"Host: 127.0.0.1:8788\r\n", false},
      {"Host: localhost:80\r\n", false},
      {"Host: localhost.:8787\r\n", false},
      {"Host: 127.0.0.2:8787\r\n", false},
      {"Host: 0.0.0.0:8787\r\n", false},
      {"Host: localhost:08787\r\n", false},
      {"Host: \r\n", false},
      {"", false},
      {"Host: localhost:8787\r\nHost: evil.test\r\n", false},
      {"Host: evil.test\r\nHost: localhost:8787\r\n", false},
  };
  auto exchange = [](const std::string& request_line, const std::string& headers, const std::string& body = "") {
    std::string request = request_line + "\r\n" + headers + "Connection: close\r\n";
    if (!body.empty()) request += "Content-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    return harness::http_exchange(8787, request + "\r\n" + body, 10s);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.headers.empty() ? std::string("no Host") : c.headers);
    for (const char* target : {"/api/status", "/index.html"}) {
      auto answer = exchange(std::string("GET ") + target + " HTTP/1.1", c.headers);
      ASSERT_TRUE(answer.ok()) << target << ": " << answer.error().message;
      if (c.answered) {
        EXPECT_EQ(answer->status, 200) << target << ": " << answer->body;
      } else {
        EXPECT_EQ(answer->status, 421) << target << ": " << answer->body;
        EXPECT_EQ(answer->body, refusal) << target;
      }
    }
    if (!c.answered) {
      auto beacon = exchange("POST /api/beacon HTTP/1.1", c.headers, "{}");
      ASSERT_TRUE(beacon.ok()) << beacon.error().message;
      EXPECT_EQ(beacon->status, 421);
    }
  }
  auto http10 = harness::http_exchange(8787, "GET /api/status HTTP/1.0\r\n\r\n", 10s);
  ASSERT_TRUE(http10.ok()) << http10.error().message;
  EXPECT_EQ(http10->status, 421) << "an HTTP/1.0 request without Host";

  auto status = harness::http_get(8787, "/api/status", 10s);
  ASSERT_TRUE(status.ok()) << status.error().message;
  ASSERT_EQ(status->status, 200) << status->body;
  EXPECT_EQ(nlohmann::json::parse(status->body, nullptr, false).value("page_loads", -1), 0)
      << "a refused beacon reached its route: " << status->body;
  auto beacon = exchange("POST /api/beacon HTTP/1.1", "Host: localhost:8787\r\n", "{}");
  ASSERT_TRUE(beacon.ok()) << beacon.error().message;
  EXPECT_EQ(beacon->status, 204);
  status = harness::http_get(8787, "/api/status", 10s);
  ASSERT_TRUE(status.ok()) << status.error().message;
  EXPECT_EQ(nlohmann::json::parse(status->body, nullptr, false).value("page_loads", -1), 1) << status->body;
}

}  // namespace
}  // namespace quillmar::e2e
