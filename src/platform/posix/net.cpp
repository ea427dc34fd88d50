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
  auto endpoint = split_host_port(address);
  if (!endpoint) return endpoint.error();
  const std::string& host = endpoint->host;
  const unsigned port = endpoint->port;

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
