// Blocking TCP connection attempts.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/result.h"

namespace quillmar::platform {

// Opens a TCP connection to a literal IPv4 "a.b.c.d:port" address (no name lookup) and closes it
// again at once, sending and receiving nothing. Blocks for as long as the system takes; sets no
// time limit of its own.
Result<void> tcp_connect_and_close(std::string_view ipv4_address_and_port);

}  // namespace quillmar::platform
