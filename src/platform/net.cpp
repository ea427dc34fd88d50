/*
 * Splits a host:port string at its last colon and parses the port strictly.
 */
#include "platform/net.h"

#include <charconv>

namespace quillmar::platform {

Result<Endpoint> split_host_port(std::string_view address) {
  auto colon = address.rfind(':');
  if (colon == std::string_view::npos) return make_error("address without a port");
  auto port_text = address.substr(colon + 1);
  unsigned port = 0;
  auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  // The whole remainder must be digits, so "h:80x", "h:" and "h:70000" all fail.
  if (ec != std::errc() || end != port_text.data() + port_text.size() || port > 65535) {
    return make_error("invalid port");
  }
  // ":80" yields an empty host, and "[::1]:80" keeps its brackets.
  return Endpoint{std::string(address.substr(0, colon)), static_cast<std::uint16_t>(port)};
}

}  // namespace quillmar::platform
