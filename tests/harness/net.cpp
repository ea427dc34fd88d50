#include "harness/net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/unique_fd.h"

namespace quillmar::harness {
namespace {

Error errno_error(const std::string& what) { return make_error(what + ": " + std::strerror(errno)); }

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

}  // namespace

bool port_taken(int port) {
  platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const sockaddr_in address = loopback(port);
  return fd.valid() && ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

Result<HttpResponse> http_get(int port, const std::string& target, std::chrono::milliseconds limit) {
  return http_exchange(
      port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n\r\n",
      limit);
}

Result<HttpResponse> http_exchange(int port, const std::string& request, std::chrono::milliseconds limit) {
  platform::UniqueFd sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!sock.valid()) return errno_error("socket");
  const auto ms = limit.count();
  timeval timeout{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
  ::setsockopt(sock.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::setsockopt(sock.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  const sockaddr_in address = loopback(port);
  if (::connect(sock.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return errno_error("connect");
  }
  if (::send(sock.get(), request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    return errno_error("send");
  }
  std::string response;
  for (char buffer[2048];;) {
    ssize_t n = ::recv(sock.get(), buffer, sizeof buffer, 0);
    if (n > 0) {
      response.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      return errno_error("recv");
    }
  }
  // "HTTP/1.1 200 OK\r\n...\r\n\r\nbody"
  HttpResponse answer;
  if (response.rfind("HTTP/1.", 0) != 0 || response.size() < 12) return make_error("no HTTP response");
  answer.status = std::atoi(response.c_str() + 9);
  auto body_at = response.find("\r\n\r\n");
  if (body_at == std::string::npos) return make_error("a response without a body");
  answer.body = response.substr(body_at + 4);
  return answer;
}

Result<std::unique_ptr<PrivateNetwork>> PrivateNetwork::enter() {
  platform::UniqueFd previous(::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC));
  if (!previous.valid()) return errno_error("/proc/thread-self/ns/net");
  if (::unshare(CLONE_NEWNET) != 0) return errno_error("unshare(CLONE_NEWNET)");
  // From here on its destructor takes the thread back, whatever fails.
  std::unique_ptr<PrivateNetwork> network(new PrivateNetwork(std::move(previous)));
  platform::UniqueFd sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!sock.valid()) return errno_error("socket");
  ifreq loopback_device{};
  std::strncpy(loopback_device.ifr_name, "lo", IFNAMSIZ - 1);
  if (::ioctl(sock.get(), SIOCGIFFLAGS, &loopback_device) != 0) return errno_error("SIOCGIFFLAGS lo");
  loopback_device.ifr_flags = static_cast<short>(loopback_device.ifr_flags | IFF_UP);
  if (::ioctl(sock.get(), SIOCSIFFLAGS, &loopback_device) != 0) return errno_error("SIOCSIFFLAGS lo");
  // The namespace's own copy of the setting: opened by this thread, which is in it.
  platform::UniqueFd ports(::open("/proc/sys/net/ipv4/ip_unprivileged_port_start", O_WRONLY | O_CLOEXEC));
  if (!ports.valid() || ::write(ports.get(), "0", 1) != 1) return errno_error("ip_unprivileged_port_start");
  return network;
}

PrivateNetwork::~PrivateNetwork() { ::setns(previous_.get(), CLONE_NEWNET); }

}  // namespace quillmar::harness
