#include "app/server_port.h"

#include <gtest/gtest.h>

#include <map>

namespace quillmar::app {
namespace {

using platform::PortListener;
using platform::ProcessEntry;
using shell::PortHolder;

constexpr int LAUNCHER = 100;
constexpr int SERVER = 200;

// A system as the kernel would show it: the launcher, its server and the server's own processes,
// the web engine, another user's program, and another launcher with its own server.
const std::vector<ProcessEntry> PROCESSES = {
    {1, 0, 1, "systemd"},
    {LAUNCHER, 1, 50, "quillmar"},
    {SERVER, LAUNCHER, SERVER, "lan-server"},
    {201, SERVER, SERVER, "lan-worker"},          // started by the server
    {300, LAUNCHER, SERVER, "lan-daemon"},        // left to the launcher when its parent went
    {301, LAUNCHER, 301, "lan-detached"},         // a daemon of the server's, in a session of its own
    {302, 301, 301, "lan-detached"},              // and what it started
    {400, LAUNCHER, 50, "WebKitWebProces"},       // the launcher's, but not the server's
    {500, 1, 500, "python3"},
    {600, 1, 600, "quillmar"},
    {601, 600, 601, "lan-server"},
};

// Which sockets each process holds, as far as /proc lets us read (not the other user's).
const std::map<int, std::vector<std::uint64_t>> SOCKETS = {
    {SERVER, {11, 12}}, {201, {21}}, {300, {31}}, {301, {35}}, {302, {36}}, {400, {41}}, {601, {61}},
};

PortSnapshot linux_snapshot(std::vector<PortListener> listeners, std::optional<int> server = SERVER,
                            std::vector<ProcessEntry> processes = PROCESSES) {
  PortSnapshot snapshot;
  snapshot.listeners = std::move(listeners);
  snapshot.processes = std::move(processes);
  snapshot.self_pid = LAUNCHER;
  snapshot.server_pid = server;
  snapshot.same_program = [](int pid) { return pid == 600; };
  snapshot.open_sockets = [](int pid) {
    auto it = SOCKETS.find(pid);
    return it == SOCKETS.end() ? std::vector<std::uint64_t>{} : it->second;
  };
  // As root, who holds a socket can be read for every process; the other user's is 51.
  snapshot.socket_holder = [](std::uint64_t socket) -> std::optional<int> {
    if (socket == 51) return 500;
    for (const auto& [pid, sockets] : SOCKETS) {
      for (auto s : sockets) {
        if (s == socket) return pid;
      }
    }
    return std::nullopt;
  };
  return snapshot;
}

PortListener on(const char* address, std::uint64_t socket, bool another_user = false) {
  return PortListener{address, socket, std::nullopt, another_user, false};
}

TEST(PortVerdict, EveryListenerMustBeTheServersOwn) {
  struct Case {
    const char* name;
    PortSnapshot snapshot;
    PortHolder holder;
    std::string notice;
  };
  const std::string another = "Port 8787 is in use by another program";
  std::vector<ProcessEntry> server_gone;
  for (const auto& entry : PROCESSES) {
    if (entry.pid != SERVER) server_gone.push_back(entry);
  }
  const Case cases[] = {
      {"nothing listens", linux_snapshot({}), PortHolder::Vacant,
       "Port 8787 is not held by Quillmar's server: nothing listens there now"},
      {"the server on both addresses", linux_snapshot({on("127.0.0.1", 11), on("::1", 12)}), PortHolder::Ours, ""},
      {"a process the server started", linux_snapshot({on("127.0.0.1", 21)}), PortHolder::Ours, ""},
      {"an orphan of the server's session, adopted", linux_snapshot({on("0.0.0.0", 31)}), PortHolder::Ours, ""},
      {"the orphan after the server itself ended", linux_snapshot({on("127.0.0.1", 31)}, SERVER, server_gone),
       PortHolder::Ours, ""},
      {"the server on one address, another user on the other",
       linux_snapshot({on("127.0.0.1", 11), on("::1", 51, true)}), PortHolder::Foreign,
       another + ": python3 (process 500, another user)"},
      {"another user on [::1] only", linux_snapshot({on("::1", 51, true)}), PortHolder::Foreign,
       another + ": python3 (process 500, another user)"},
      {"a process of the launcher that is not the server's", linux_snapshot({on("127.0.0.1", 41)}), PortHolder::Foreign,
       another + ": WebKitWebProces (process 400)"},
      {"a daemon that left for a session of its own", linux_snapshot({on("127.0.0.1", 35), on("::1", 36)}),
       PortHolder::Ours, ""},
      {"the server of another launcher", linux_snapshot({on("127.0.0.1", 61)}), PortHolder::Foreign,
       "Quillmar is already running (process 600): its server holds port 8787"},
      {"a holder nobody can name", linux_snapshot({on("127.0.0.1", 99, true)}), PortHolder::Foreign,
       another + " (another user)"},
      {"before the server started", linux_snapshot({on("127.0.0.1", 11)}, std::nullopt), PortHolder::Foreign,
       another + ": lan-server (process 200)"},
  };
  for (const auto& c : cases) {
    const auto verdict = judge_port(c.snapshot);
    EXPECT_EQ(verdict.holder, c.holder) << c.name;
    EXPECT_EQ(verdict.notice, c.notice) << c.name;
  }
}

// "Already running" is another run of this program by this user above the holder, as
// runs_this_program_as_this_user tells it; a name says nothing.
TEST(PortVerdict, AlreadyRunningIsDecidedByProgramAndUserNotByName) {
  std::vector<ProcessEntry> processes = PROCESSES;
  processes.push_back({700, 1, 700, "quillmar"});      // another user's, named like us
  processes.push_back({701, 700, 701, "lan-server"});  // its child holds the port
  processes.push_back({800, 1, 800, "renamed"});       // this program of this user, under another name
  processes.push_back({801, 800, 801, "srv"});
  auto snapshot_for = [&](std::uint64_t socket, std::function<bool(int)> same_program) {
    auto snapshot = linux_snapshot({on("127.0.0.1", socket, socket == 71)}, SERVER, processes);
    auto sockets = snapshot.open_sockets;
    snapshot.open_sockets = [sockets](int pid) {
      if (pid == 701) return std::vector<std::uint64_t>{71};
      if (pid == 801) return std::vector<std::uint64_t>{81};
      return sockets(pid);
    };
    snapshot.socket_holder = [](std::uint64_t socket) -> std::optional<int> {
      if (socket == 71) return 701;
      if (socket == 81) return 801;
      if (socket == 61) return 601;
      return std::nullopt;
    };
    snapshot.same_program = std::move(same_program);
    return snapshot;
  };
  const auto ours = [](int pid) { return pid == 600 || pid == 800; };
  EXPECT_EQ(judge_port(snapshot_for(71, ours)).notice,
            "Port 8787 is in use by another program: lan-server (process 701, another user)");
  EXPECT_EQ(judge_port(snapshot_for(81, ours)).notice,
            "Quillmar is already running (process 800): its server holds port 8787");
  // Where nothing can be told (unset, or false for all), a launcher's name makes nobody one of ours.
  EXPECT_EQ(judge_port(snapshot_for(61, nullptr)).notice,
            "Port 8787 is in use by another program: lan-server (process 601)");
  EXPECT_EQ(judge_port(snapshot_for(61, [](int) { return false; })).notice,
            "Port 8787 is in use by another program: lan-server (process 601)");
}

// On Windows the listener table names each listener's process, and the server's job says which
// processes are the server's.
TEST(PortVerdict, OnWindowsTheServersJobDecides) {
  auto windows = [](std::vector<PortListener> listeners) {
    PortSnapshot snapshot;
    snapshot.listeners = std::move(listeners);
    snapshot.processes = {{LAUNCHER, 1, 0, "quillmar.exe"}, {SERVER, LAUNCHER, 0, "lan-server.exe"},
                          {201, SERVER, 0, "worker.exe"},   {500, 1, 0, "python.exe"},
                          {600, 1, 0, "quillmar.exe"},      {601, 600, 0, "lan-server.exe"},
                          {700, 1, 0, "quillmar.exe"},      {701, 700, 0, "lan-server.exe"}};
    snapshot.self_pid = LAUNCHER;
    snapshot.server_pid = SERVER;
    snapshot.in_server_group = [](int pid) { return pid == SERVER || pid == 201; };
    snapshot.same_program = [](int pid) { return pid == 600; };
    return snapshot;
  };
  auto owned = [](const char* address, int pid, std::optional<bool> another_user = std::nullopt) {
    return PortListener{address, 0, pid, another_user, false};
  };
  EXPECT_EQ(judge_port(windows({owned("127.0.0.1", SERVER), owned("::1", 201)})).holder, PortHolder::Ours);
  auto foreign = judge_port(windows({owned("127.0.0.1", SERVER), owned("::1", 500, true)}));
  EXPECT_EQ(foreign.holder, PortHolder::Foreign);
  EXPECT_EQ(foreign.notice, "Port 8787 is in use by another program: python.exe (process 500, another user)");
  EXPECT_EQ(judge_port(windows({owned("0.0.0.0", 601)})).notice,
            "Quillmar is already running (process 600): its server holds port 8787");
  // A listener of the System process: the Windows HTTP service, for a program it does not name.
  auto http_service = owned("127.0.0.1", 4);
  http_service.http_service = true;
  auto kernel = judge_port(windows({http_service}));
  EXPECT_EQ(kernel.holder, PortHolder::Foreign);
  EXPECT_EQ(kernel.notice,
            "Port 8787 is in use by the Windows HTTP service (process 4) for a program Windows does not name");
  // Process 700 is named like the launcher, but its image is another program, or its user another.
  EXPECT_EQ(judge_port(windows({owned("127.0.0.1", 701, true)})).notice,
            "Port 8787 is in use by another program: lan-server.exe (process 701, another user)");
  EXPECT_EQ(judge_port(windows({owned("127.0.0.1", 701, false)})).notice,
            "Port 8787 is in use by another program: lan-server.exe (process 701)");
}

}  // namespace
}  // namespace quillmar::app
