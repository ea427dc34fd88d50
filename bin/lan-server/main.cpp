// lan-server: the demo companion program that Quillmar starts beside itself.
//
// It serves its web interface from the working directory it is started in (the launcher's
// `_up_` folder) on both loopback addresses, 127.0.0.1:8787 and [::1]:8787, and answers two small
// API calls. The web view may reach `localhost` by either address, so the server takes both: a
// program already listening on one of them would otherwise get the window. If either is taken,
// it doesn't start. It keeps no state worth
// saving, so the launcher may SIGKILL it at any moment.
//
// It ends with the launcher: at the end of its standard input, which the launcher holds open and
// never writes to, it stops at once (exit_at_end_of_input.h). And it answers only requests
// addressed to its own names: a web site open in the user's browser can make a name of its own
// resolve to 127.0.0.1 (DNS rebinding) and would then read everything served here, but its
// requests carry that name as their Host, and those get 421 before any route or file is reached.

#include <httplib.h>
#include <nlohmann/json.hpp>
#ifdef _WIN32
#include <process.h>
#else
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "exit_at_end_of_input.h"

namespace {

constexpr const char* kHosts[] = {"127.0.0.1", "::1"};
constexpr int kPort = 8787;
// The names a request may be addressed to: the web view's own and the two addresses listened on.
constexpr const char* kOwnNames[] = {"localhost", "127.0.0.1", "[::1]"};

// Each of kOwnNames with the port, as a Host header carries it.
std::vector<std::string> own_hosts() {
  std::vector<std::string> hosts;
  for (const char* name : kOwnNames) hosts.push_back(std::string(name) + ":" + std::to_string(kPort));
  return hosts;
}

// Host names compare without regard to case; the port and the brackets have none.
bool same_ignoring_case(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

// Exactly one Host header, naming this server; a request without one is refused too.
bool addressed_here(const httplib::Request& req, const std::vector<std::string>& hosts) {
  if (req.get_header_value_count("Host") != 1) return false;
  const std::string host = req.get_header_value("Host");
  return std::any_of(hosts.begin(), hosts.end(), [&](const std::string& own) { return same_ignoring_case(host, own); });
}

std::string misdirected_text(const std::vector<std::string>& hosts) {
  std::string text = "lan-server answers only requests for ";
  for (std::size_t i = 0; i < hosts.size(); ++i) {
    if (i > 0) text += i + 1 == hosts.size() ? " or " : ", ";
    text += hosts[i];
  }
  return text + "\n";
}

#ifdef _WIN32
// On Windows SO_REUSEADDR would let another program take over the port; exclusive use makes a
// port that is really taken fail bind, and Windows allows a quick restart past TIME_WAIT anyway.
void reuse_address_only(socket_t sock) {
  BOOL yes = TRUE;
  setsockopt(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof(yes));
}

long process_id() { return static_cast<long>(_getpid()); }
int last_socket_error() { return WSAGetLastError(); }
bool address_in_use(int err) { return err == WSAEADDRINUSE; }
#else
// httplib's default turns on SO_REUSEPORT, which would let a second instance share the port
// silently. SO_REUSEADDR alone still allows a quick restart past TIME_WAIT, yet a port that is
// really taken makes bind fail, which is what we want to report.
void reuse_address_only(int sock) {
  int yes = 1;
  setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
}

long process_id() { return static_cast<long>(getpid()); }
int last_socket_error() { return errno; }
bool address_in_use(int err) { return err == EADDRINUSE; }
#endif

}  // namespace

int main() {
#ifdef SIGPIPE
  // A browser that drops a connection mid-response must not take the server down with it.
  std::signal(SIGPIPE, SIG_IGN);
#endif

  // First of all: a launcher that has gone already must not leave a server holding the port.
  if (!quillmar::companion::exit_at_end_of_input(
          [] { std::fprintf(stderr, "lan-server: standard input ended, stopping\n"); })) {
    std::fprintf(stderr, "lan-server: cannot watch standard input\n");
    return 1;
  }

  std::error_code ec;
  const std::string cwd = std::filesystem::current_path(ec).string();
  if (ec) {
    std::fprintf(stderr, "lan-server: cannot determine the working directory: %s\n",
                 ec.message().c_str());
    return 1;
  }

  std::atomic<std::uint64_t> page_loads{0};
  const std::vector<std::string> hosts = own_hosts();
  const std::string misdirected = misdirected_text(hosts);
  // One server per address, with the same files and the same answers.
  auto configure = [&](httplib::Server& server) {
    server.set_socket_options(reuse_address_only);
    server.set_pre_routing_handler([&hosts, &misdirected](const httplib::Request& req, httplib::Response& res) {
      if (addressed_here(req, hosts)) return httplib::Server::HandlerResponse::Unhandled;
      res.status = 421;
      res.set_content(misdirected, "text/plain; charset=utf-8");
      return httplib::Server::HandlerResponse::Handled;
    });
    if (!server.set_mount_point("/", cwd, {{"Cache-Control", "no-cache"}})) return false;
    server.Post("/api/beacon", [&page_loads](const httplib::Request&, httplib::Response& res) {
      page_loads.fetch_add(1, std::memory_order_relaxed);
      res.status = 204;
    });
    server.Get("/api/status", [&page_loads, &cwd](const httplib::Request&, httplib::Response& res) {
      const nlohmann::json status = {
          {"pid", process_id()},
          {"page_loads", page_loads.load(std::memory_order_relaxed)},
          {"cwd", cwd},
      };
      res.set_header("Cache-Control", "no-store");
      res.set_content(status.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                      "application/json");
    });
    return true;
  };

  std::vector<std::unique_ptr<httplib::Server>> servers;
  for (const char* host : kHosts) {
    auto server = std::make_unique<httplib::Server>();
    if (!configure(*server)) {
      std::fprintf(stderr, "lan-server: cannot serve files from %s\n", cwd.c_str());
      return 1;
    }
    errno = 0;
    if (!server->bind_to_port(host, kPort)) {
      const int err = last_socket_error();
#ifdef _WIN32
      const std::string cause = err != 0 ? "Winsock error " + std::to_string(err) : "bind failed";
#else
      const std::string cause = err != 0 ? std::strerror(err) : "bind failed";
#endif
      const bool ipv6 = std::strchr(host, ':') != nullptr;
      if (ipv6 && !address_in_use(err)) {
        // A machine without IPv6 loopback: nothing can reach localhost that way either.
        std::fprintf(stderr, "lan-server: not listening on [%s]:%d: %s\n", host, kPort, cause.c_str());
        continue;
      }
      std::fprintf(stderr, ipv6 ? "lan-server: cannot listen on [%s]:%d: %s\n" : "lan-server: cannot listen on %s:%d: %s\n",
                   host, kPort, cause.c_str());
      return 1;
    }
    servers.push_back(std::move(server));
  }
  std::printf("lan-server: serving %s at http://localhost:%d/ (pid %ld)\n", cwd.c_str(), kPort,
              process_id());
  std::fflush(stdout);
  std::vector<std::thread> others;
  for (std::size_t i = 1; i < servers.size(); ++i) {
    others.emplace_back([server = servers[i].get()] { server->listen_after_bind(); });
  }
  servers.front()->listen_after_bind();
  std::fprintf(stderr, "lan-server: the server stopped unexpectedly\n");
  // The other listeners would keep the process up for nothing.
  std::_Exit(1);
}
