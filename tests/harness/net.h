// The loopback port the launcher's server listens on, seen from outside.
#pragma once

#include <chrono>
#include <string>

#include "platform/result.h"

namespace quillmar::harness {

// Whether something accepts TCP connections on 127.0.0.1:port.
bool port_taken(int port);

struct HttpResponse {
  int status = 0;  // 200, 404, ...
  std::string body;
};

// One GET of `target` ("/api/status") from 127.0.0.1:port, HTTP/1.1 with Connection: close;
// sending the request and each read of the answer may take `limit`. An error when nothing
// answers or the answer is no HTTP response.
Result<HttpResponse> http_get(int port, const std::string& target, std::chrono::milliseconds limit);

// Sends `request`, the whole text of one request as a client would write it (its Host header, or
// none), to 127.0.0.1:port and reads the answer until the server closes the connection; `limit`
// as for http_get.
Result<HttpResponse> http_exchange(int port, const std::string& request, std::chrono::milliseconds limit);

}  // namespace quillmar::harness
