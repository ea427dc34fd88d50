// Blocking TCP connection attempts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace quillmar::platform {

// Opens a TCP connection to a literal IPv4 "a.b.c.d:port" address (no name lookup) and closes it
// again at once, sending and receiving nothing. Blocks for as long as the system takes; sets no
// time limit of its own.
Result<void> tcp_connect_and_close(std::string_view ipv4_address_and_port);

struct Endpoint {
  std::string host;
  std::uint16_t port = 0;
};

// Splits "host:port" at its last colon; the port must be a number up to 65535.
Result<Endpoint> split_host_port(std::string_view address);

}  // namespace quillmar::platform
