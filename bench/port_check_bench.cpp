// What one check of who holds the server's port costs (app/server_port.h): the verdict the window's
// documents and the readiness probe wait for. Each case forks a listener on 127.0.0.1:8787 and
// [::1]:8787 first, as the launcher's server (a session of its own, its pid given to the check) or
// as another program (a child of this process in its session), or listens nowhere.
//
// Port 8787 is fixed: run it in a network namespace of its own while others use the machine:
//   unshare -n bash -c 'ip link set lo up; build/release/bench/quillmar_port_check_bench'
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/server_port.h"
#include "platform/port_owners.h"

namespace {

using quillmar::app::SERVER_PORT;

int listen_on(int family, const char* address) {
  const int fd = ::socket(family, SOCK_STREAM, 0);
  int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  int rc = -1;
  if (family == AF_INET6) {
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &yes, sizeof yes);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(SERVER_PORT);
    ::inet_pton(AF_INET6, address, &a.sin6_addr);
    rc = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  } else {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(SERVER_PORT);
    ::inet_pton(AF_INET, address, &a.sin_addr);
    rc = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  if (rc != 0 || ::listen(fd, 4) != 0) {
    std::perror("port_check_bench: the port is taken (run it in a network namespace of its own)");
    std::_Exit(1);
  }
  return fd;
}

// A child that listens on both loopback addresses until it is killed; `own_session`: as the
// launcher starts its server.
class Listener {
 public:
  explicit Listener(bool own_session) {
    int ready[2];
    if (::pipe(ready) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ == 0) {
      if (own_session) ::setsid();
      listen_on(AF_INET, "127.0.0.1");
      listen_on(AF_INET6, "::1");
      char byte = 1;
      (void)!::write(ready[1], &byte, 1);
      for (;;) ::pause();
    }
    char byte;
    if (::read(ready[0], &byte, 1) != 1) std::abort();
    ::close(ready[0]);
    ::close(ready[1]);
  }
  ~Listener() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

void run(benchmark::State& state, quillmar::shell::PortHolder expected, const std::shared_ptr<quillmar::app::ServerProcesses>& server) {
  auto check = quillmar::app::server_port_check(server);
  for (auto _ : state) {
    auto verdict = check();
    if (verdict.holder != expected) {
      state.SkipWithError(("unexpected verdict: " + verdict.notice).c_str());
      break;
    }
    benchmark::DoNotOptimize(verdict);
  }
  auto processes = quillmar::platform::process_table();
  state.counters["processes"] = processes ? static_cast<double>(processes->size()) : 0;
}

void BM_ServersOwnPort(benchmark::State& state) {
  Listener ours(/*own_session=*/true);
  auto server = std::make_shared<quillmar::app::ServerProcesses>();
  server->started(ours.pid(), nullptr);
  run(state, quillmar::shell::PortHolder::Ours, server);
}
BENCHMARK(BM_ServersOwnPort)->Unit(benchmark::kMicrosecond);

void BM_AnotherProgramsPort(benchmark::State& state) {
  Listener other(/*own_session=*/false);
  auto server = std::make_shared<quillmar::app::ServerProcesses>();
  server->started(1, nullptr);  // a server that is not the listener
  run(state, quillmar::shell::PortHolder::Foreign, server);
}
BENCHMARK(BM_AnotherProgramsPort)->Unit(benchmark::kMicrosecond);

void BM_NothingListens(benchmark::State& state) {
  run(state, quillmar::shell::PortHolder::Vacant, std::make_shared<quillmar::app::ServerProcesses>());
}
BENCHMARK(BM_NothingListens)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
