// The loopback port the launcher's server listens on, seen from outside, and a network of a
// test's own.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "platform/result.h"
#include "platform/unique_fd.h"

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

// A network namespace of the calling thread's own, its loopback up, for the processes the thread
// starts from then on: what they bind is nobody else's, and in it every port may be bound without
// privileges (ip_unprivileged_port_start is 0 there), so a test may listen on a well-known port
// without taking it from the machine. Making one needs CAP_SYS_ADMIN (root). When it goes the
// thread is back in the namespace it had; processes still in this one keep it until they end.
class PrivateNetwork {
 public:
  static Result<std::unique_ptr<PrivateNetwork>> enter();
  ~PrivateNetwork();
  PrivateNetwork(const PrivateNetwork&) = delete;
  PrivateNetwork& operator=(const PrivateNetwork&) = delete;

 private:
  explicit PrivateNetwork(platform::UniqueFd previous) : previous_(std::move(previous)) {}
  platform::UniqueFd previous_;  // the namespace the thread had
};

}  // namespace quillmar::harness
