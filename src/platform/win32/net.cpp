#include "platform/net.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <charconv>
#include <string>

#include "platform/win32/utf16.h"

namespace quillmar::platform {
namespace {

// Winsock is started once, for the life of the process; nothing ever calls WSACleanup, because
// other threads may still be connecting while the process ends.
const Result<void>& winsock_started() {
  static const Result<void> started = [] () -> Result<void> {
    WSADATA data;
    if (int rc = ::WSAStartup(MAKEWORD(2, 2), &data); rc != 0) {
      return make_error("WSAStartup: " + win32::error_text(static_cast<unsigned long>(rc)));
    }
    return ok();
  }();
  return started;
}

struct Socket {
  SOCKET handle;
  ~Socket() {
    if (handle != INVALID_SOCKET) ::closesocket(handle);
  }
};

std::string socket_error_text() { return win32::error_text(static_cast<unsigned long>(::WSAGetLastError())); }

}  // namespace

Result<void> tcp_connect_and_close(std::string_view address) {
  auto endpoint = split_host_port(address);
  if (!endpoint) return endpoint.error();
  const std::string& host = endpoint->host;
  const unsigned port = endpoint->port;

  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = ::htons(static_cast<u_short>(port));
  if (::inet_pton(AF_INET, host.c_str(), &target.sin_addr) != 1) return make_error("not an IPv4 address");

  if (const auto& started = winsock_started(); !started) return started.error();
  // Not inheritable: a child started meanwhile must not keep the connection open.
  Socket sock{::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT)};
  if (sock.handle == INVALID_SOCKET) return make_error(socket_error_text());
  if (::connect(sock.handle, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
    return make_error(socket_error_text());
  }
  return ok();
}

}  // namespace quillmar::platform
