#include "platform/net.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>

namespace quillmar::platform {
namespace {

struct Socket {
  int fd;
  ~Socket() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

Result<void> tcp_connect_and_close(std::string_view address) {
  auto colon = address.rfind(':');
  if (colon == std::string_view::npos) return make_error("address without a port");
  std::string host(address.substr(0, colon));
  auto port_text = address.substr(colon + 1);
  unsigned port = 0;
  auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (ec != std::errc() || end != port_text.data() + port_text.size() || port > 65535) {
    return make_error("invalid port");
  }

  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(static_cast<std::uint16_t>(port));
  if (inet_pton(AF_INET, host.c_str(), &target.sin_addr) != 1) return make_error("not an IPv4 address");

  Socket sock{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  if (sock.fd < 0) return make_error(std::strerror(errno));
  if (::connect(sock.fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0) return ok();
  if (errno != EINTR) return make_error(std::strerror(errno));
  // An interrupted connect goes on in the background: wait for its outcome.
  pollfd pfd{sock.fd, POLLOUT, 0};
  int rc;
  do {
    rc = ::poll(&pfd, 1, -1);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) return make_error(std::strerror(errno));
  int so_error = 0;
  socklen_t len = sizeof so_error;
  if (::getsockopt(sock.fd, SOL_SOCKET, SO_ERROR, &so_error, &len) != 0) return make_error(std::strerror(errno));
  if (so_error != 0) return make_error(std::strerror(so_error));
  return ok();
}

}  // namespace quillmar::platform
