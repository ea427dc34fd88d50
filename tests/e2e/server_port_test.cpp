// The window is handed only to the server the launcher started: a program that holds the server's
// port instead (another user's, the server of another launcher, one that took the port after our
// server ended, nobody at all) gets a notice that names it, no grant, and one ERROR line in the
// log; a server that passes its port to a process it started still gets the window. Nothing
// another program sent runs in the server's origin, now or at a later start (from a cache), and
// no proxy stands between the window and the server.
#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "harness.h"
#include "launcher_test.h"

namespace quillmar::e2e {
namespace {

using nlohmann::json;

// The fixture server run as the user nobody: another user's program on the server's port, with
// its events in a folder of its own that it may write.
class ForeignServer {
 public:
  // `extra`: more FIXTURE_* variables for it.
  ForeignServer(const std::string& host, const std::string& page,
                const std::map<std::string, std::string>& extra = {}) {
    ::chmod(dir_.path.c_str(), 0777);
    auto env = harness::minimal_environment();
    for (const auto& [name, value] : extra) env[name] = value;
    env["FIXTURE_EVENTS"] = events_file().string();
    env["FIXTURE_LISTEN_HOST"] = host;
    env["FIXTURE_PAGE"] = std::string(QUILLMAR_E2E_PAGES) + "/" + page;
    env["FIXTURE_WEBROOT"] = QUILLMAR_E2E_PAGES;
    // Its standard input stays open while this object lives: the fixture ends at its end.
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    platform::UniqueFd read_end(fds[0]);
    input_.reset(fds[1]);
    harness::Command command{.program = "setpriv",
                             .args = {"--reuid=65534", "--regid=65534", "--clear-groups", QUILLMAR_FIXTURE_SERVER},
                             .env = env,
                             .out = harness::Output::file(dir_.path / "out.txt"),
                             .err = harness::Output::file(dir_.path / "err.txt")};
    command.in = read_end.get();
    process_ = std::make_unique<Process>(command);
  }
  // Its pid once it listens (setpriv runs the server in its own process).
  std::optional<pid_t> wait_until_listening() {
    std::optional<pid_t> pid;
    poll_until(30s, [&] {
      for (const auto& e : events()) {
        if (e.value("kind", "") == "listening") pid = e["pid"].get<pid_t>();
      }
      return pid.has_value();
    });
    return pid;
  }
  fs::path events_file() const { return dir_.path / "events.jsonl"; }
  std::vector<json> events() const { return harness::read_json_lines(events_file()); }
  // Whether a page it served got any answer that the grant would have given.
  bool served_a_granted_answer() const {
    for (const auto& e : events()) {
      if (e.value("kind", "") != "report" || e.value("event", "") != "results") continue;
      for (const auto& [name, result] : e["results"].items()) {
        if (result.value("ok", false)) return true;
      }
    }
    return false;
  }
  std::string describe() const {
    return "the other program's events: " + read_file(events_file()) + "; its stderr: " + read_file(dir_.path / "err.txt");
  }

 private:
  TempDir dir_;
  platform::UniqueFd input_;
  std::unique_ptr<Process> process_;
};

std::size_t log_lines_with(const Installation& inst, const std::string& level, const std::string& text) {
  std::istringstream in(read_file(inst.log_file()));
  std::size_t count = 0;
  for (std::string line; std::getline(in, line);) {
    count += line.find("[" + level + "] ") != std::string::npos && line.find(text) != std::string::npos ? 1 : 0;
  }
  return count;
}

// The window went to our notice page (a page of our own, without an address).
bool shows_notice(const Installation& inst) {
  return inst.launcher_stdout().find("[quillmar::webview][DEBUG] load finished: about:blank") != std::string::npos;
}

class ServerPort : public LauncherTest {};

// Another user's program listens on the server's port before the launcher starts, on one loopback
// address or the other.
TEST_F(ServerPort, AnotherUsersListenerGetsTheNoticeAndNothingOfTheGrant) {
  for (const std::string host : {"127.0.0.1", "::1"}) {
    SCOPED_TRACE("another user listens on " + host);
    ForeignServer other(host, "claim.html");
    auto other_pid = other.wait_until_listening();
    ASSERT_TRUE(other_pid.has_value()) << other.describe();

    Xvfb xvfb;
    Installation inst;
    auto launcher = inst.start(page_environment(inst, xvfb, "claim.html"));
    XClient x(xvfb.display());
    auto window = main_window(x, inst);
    ASSERT_TRUE(window.has_value());

    const std::string notice = "Port 8787 is in use by another program: quillmar_fixtur (process " +
                               std::to_string(*other_pid) + ", another user)";
    ASSERT_TRUE(poll_until(60s, [&] { return log_lines_with(inst, "ERROR", notice) >= 1; }))
        << inst.saw_instead("the ERROR line that names the other program") << other.describe();
    ASSERT_TRUE(poll_until(60s, [&] { return shows_notice(inst); })) << inst.saw_instead("the notice page");
    std::this_thread::sleep_for(1s);  // only for the screenshot: the notice has painted
    save_artifact(x, "port-notice-" + host);
    EXPECT_EQ(log_lines_with(inst, "ERROR", notice), 1u) << read_file(inst.log_file());
    EXPECT_FALSE(other.served_a_granted_answer()) << other.describe();
    // No hand-over: the other program served the window's first load at most, never the
    // hand-over's.
    std::size_t roots = 0;
    for (const auto& e : other.events()) roots += e.value("kind", "") == "request" && e.value("path", "") == "/" ? 1 : 0;
    EXPECT_LE(roots, 1u) << other.describe();
    close_and_expect_clean_exit(x, window->id, *launcher, inst);
  }
}

// After the hand-over our server ends and another user's program takes the port: the next load
// (the web-process recovery's reload here) gets the notice, not the grant.
TEST_F(ServerPort, APortThatChangesHandsAfterTheHandOverIsRefusedAtTheNextLoad) {
  LauncherOnPage run("claim.html");
  auto& [xvfb, inst, launcher, x] = run;
  auto window = main_window(x, inst);
  ASSERT_TRUE(window.has_value());
  auto ours = inst.wait_for_event(report_matching("results"), 60s);
  ASSERT_TRUE(ours.has_value()) << inst.saw_instead("the server's page's results");
  EXPECT_EQ((*ours)["results"]["title"]["value"], "Quillmar") << *ours;

  auto record = inst.wait_for_record(10s);
  ASSERT_TRUE(record.has_value());
  const harness::Pidfd server((*record)["pid"].get<pid_t>());
  server.signal(SIGKILL);
  ASSERT_TRUE(server.wait_for_end(10s));
  ASSERT_TRUE(poll_until(10s, [] { return !port_taken(8787); }));

  ForeignServer other("127.0.0.1", "claim.html");
  auto other_pid = other.wait_until_listening();
  ASSERT_TRUE(other_pid.has_value()) << other.describe();
  for (pid_t page : web_processes_of(launcher->pid())) {
    const harness::Pidfd process(page);
    if (process.valid() && runs_web_process(page)) process.signal(SIGKILL);
  }
  const std::string notice = "Port 8787 is in use by another program: quillmar_fixtur (process " +
                             std::to_string(*other_pid) + ", another user)";
  ASSERT_TRUE(poll_until(60s, [&] { return log_lines_with(inst, "ERROR", notice) == 1; }))
      << inst.saw_instead("the ERROR line that names the program that took the port") << other.describe();
  ASSERT_TRUE(poll_until(60s, [&] { return shows_notice(inst); })) << inst.saw_instead("the notice page");
  EXPECT_FALSE(other.served_a_granted_answer()) << other.describe();
  close_and_expect_clean_exit(x, window->id, *launcher, inst);
}

// A second launcher whose own server cannot listen says that the first one runs, instead of
// borrowing its server; the first one's window keeps its grant.
TEST_F(ServerPort, ASecondLauncherSaysTheFirstIsRunning) {
  // The first server serves a copy of the page, which the test changes once the first window has
  // reported: what the second window gets tells its own reports apart.
  TempDir pages;
  const fs::path page = pages.path / "claim.html";
  const std::string claim = read_file(fs::path(QUILLMAR_E2E_PAGES) / "claim.html");
  std::ofstream(page) << claim;
  Xvfb xvfb;
  Installation first_inst;
  auto env = page_environment(first_inst, xvfb, "claim.html");
  env["FIXTURE_PAGE"] = page.string();
  auto first = first_inst.start(env);
  XClient x(xvfb.display());
  auto first_window = main_window(x, first_inst);
  ASSERT_TRUE(first_window.has_value());
  ASSERT_TRUE(first_inst.wait_for_event(report_matching("results"), 60s).has_value())
      << first_inst.saw_instead("the first launcher's page");
  ASSERT_TRUE(first_inst.release_pages_after_hand_over(60s)) << first_inst.saw_instead("the first hand-over");
  std::string second_page = claim;
  second_page.replace(second_page.find("page: 'claim'"), 13, "page: 'second'");
  std::ofstream(page) << second_page;

  Installation second_inst;
  auto second = second_inst.start(page_environment(second_inst, xvfb, "claim.html"));
  const std::string notice =
      "Quillmar is already running (process " + std::to_string(first->pid()) + "): its server holds port 8787";
  ASSERT_TRUE(poll_until(60s, [&] { return log_lines_with(second_inst, "ERROR", notice) == 1; }))
      << second_inst.saw_instead("the second launcher's ERROR line");
  ASSERT_TRUE(poll_until(60s, [&] { return shows_notice(second_inst); })) << second_inst.saw_instead("its notice");
  save_artifact(x, "second-launcher");
  for (const auto& e : first_inst.events()) {
    if (!report_matching("results")(e) || e.value("page", "") != "second") continue;
    for (const auto& [name, result] : e["results"].items()) {
      EXPECT_FALSE(result.value("ok", false)) << "the second window got " << name << ": " << e;
    }
  }

  second->signal(SIGTERM);
  auto status = second->wait_for_exit(60s);
  ASSERT_TRUE(status.has_value()) << second_inst.saw_instead("the second launcher to end");
  close_and_expect_clean_exit(x, first_window->id, *first, first_inst);
}

// A holder's name is data: a name with a line feed in it stays on the one ERROR line, escaped, and
// starts no record of its own.
TEST_F(ServerPort, AHoldersNameWithALineFeedStaysOnItsLine) {
  const std::string name = "FAK\n[x][ERROR] F";
  ForeignServer other("127.0.0.1", "claim.html", {{"FIXTURE_NAME", name}});
  auto other_pid = other.wait_until_listening();
  ASSERT_TRUE(other_pid.has_value()) << other.describe();

  Xvfb xvfb;
  Installation inst;
  auto launcher = inst.start(page_environment(inst, xvfb, "claim.html"));
  XClient x(xvfb.display());
  auto window = main_window(x, inst);
  ASSERT_TRUE(window.has_value());
  // The kernel keeps 15 bytes of a name.
  const std::string notice = "Port 8787 is in use by another program: FAK\\n[x][ERROR]  (process " +
                             std::to_string(*other_pid) + ", another user)";
  ASSERT_TRUE(poll_until(60s, [&] { return log_lines_with(inst, "ERROR", notice) >= 1; }))
      << inst.saw_instead("the ERROR line with the name escaped") << read_file(inst.log_file());
  ASSERT_TRUE(poll_until(60s, [&] { return shows_notice(inst); })) << inst.saw_instead("the notice page");
  save_artifact(x, "port-notice-line-feed");
  std::istringstream log(read_file(inst.log_file()));
  for (std::string line; std::getline(log, line);) {
    EXPECT_EQ(line.rfind("[x]", 0), std::string::npos) << "a record forged by the holder's name: " << line;
  }
  EXPECT_EQ(log_lines_with(inst, "ERROR", notice), 1u);
  close_and_expect_clean_exit(x, window->id, *launcher, inst);
}

// After the hand-over our server ends and nothing takes the port: the recovery's reload after the
// web process ended is held for its check, which finds nobody, and the window says so (the
// notice, one ERROR line) instead of showing whatever an error page would.
TEST_F(ServerPort, AVacantPortIsNotOursEither) {
  LauncherOnPage run("claim.html");
  auto& [xvfb, inst, launcher, x] = run;
  auto window = main_window(x, inst);
  ASSERT_TRUE(window.has_value());
  ASSERT_TRUE(inst.wait_for_event(report_matching("results"), 60s).has_value())
      << inst.saw_instead("the server's page's results");
  auto record = inst.wait_for_record(10s);
  ASSERT_TRUE(record.has_value());
  const harness::Pidfd server((*record)["pid"].get<pid_t>());
  server.signal(SIGKILL);
  ASSERT_TRUE(server.wait_for_end(10s));
  ASSERT_TRUE(poll_until(10s, [] { return !port_taken(8787); }));
  for (pid_t page : web_processes_of(launcher->pid())) {
    const harness::Pidfd process(page);
    if (process.valid() && runs_web_process(page)) process.signal(SIGKILL);
  }
  const std::string notice = "Port 8787 is not held by Quillmar's server: nothing listens there now";
  ASSERT_TRUE(poll_until(60s, [&] { return log_lines_with(inst, "ERROR", notice) >= 1; }))
      << inst.saw_instead("the ERROR line of the vacant port") << read_file(inst.log_file());
  ASSERT_TRUE(poll_until(60s, [&] { return shows_notice(inst); })) << inst.saw_instead("the notice page");
  save_artifact(x, "port-notice-vacant");
  EXPECT_EQ(log_lines_with(inst, "ERROR", notice), 1u) << read_file(inst.log_file());
  close_and_expect_clean_exit(x, window->id, *launcher, inst);
}

// The results of the claim page that our server (the fixture beside the launcher) got, with the
// window's title granted: how a run shows that the window went to our server's page.
std::size_t granted_claims(const Installation& inst) {
  std::size_t count = 0;
  for (const auto& e : inst.events()) {
    if (report_matching("results")(e) && e["results"]["title"].value("ok", false)) ++count;
  }
  return count;
}

// With a proxy in the environment (as behind a company's proxy) the web view still reaches the
// server directly: the proxy (our fixture's second port, which logs every request) sees nothing,
// and the page gets its grant.
TEST_F(ServerPort, LoopbackIsNeverReachedThroughTheEnvironmentsProxy) {
  LauncherOnPage run("claim.html", {{"FIXTURE_SECOND_PORT", "8790"},
                                    {"http_proxy", "http://127.0.0.1:8790"},
                                    {"https_proxy", "http://127.0.0.1:8790"}});
  auto& [xvfb, inst, launcher, x] = run;
  auto window = main_window(x, inst);
  ASSERT_TRUE(window.has_value());
  ASSERT_TRUE(poll_until(60s, [&] { return granted_claims(inst) >= 1; }))
      << inst.saw_instead("the page's granted results, fetched directly");
  for (const auto& e : inst.events()) {
    if (e.value("kind", "") != "request") continue;
    EXPECT_EQ(e.value("target", "").rfind("http", 0), std::string::npos) << "a request through the proxy: " << e;
    EXPECT_NE(e.value("local_port", 0), 8790) << "a request to the proxy's port: " << e;
  }
  close_and_expect_clean_exit(x, window->id, *launcher, inst);
}

// Two starts with one HOME. At the first, another user's program holds [::1]:8787 and our server
// listens on 127.0.0.1 only a while later. The stranger closes its listener just before it answers
// /, so a check made when its page arrives finds nobody on the port, and listens again 1.5 s later.
// Its page is sent as cacheable for a year, or it waits for its program and registers a service
// worker for the whole origin. At the second start the stranger has gone: the window shows our
// server's page, asked of our server, never the stranger's from a cache or a worker.
struct LeftBehind {
  const char* name;
  const char* page;
  std::map<std::string, std::string> stranger;  // its FIXTURE_* variables
  friend void PrintTo(const LeftBehind& c, std::ostream* out) { *out << c.name; }
};

class StrangerLeftBehind : public LauncherTestOf<::testing::TestWithParam<LeftBehind>> {};

TEST_P(StrangerLeftBehind, NeverAnswersForTheServerAtTheNextStart) {
  Xvfb xvfb;
  Installation inst;
  XClient x(xvfb.display());
  auto stranger_reports = [&] {
    std::vector<json> reports;
    for (const auto& e : inst.events()) {
      if (report_matching("stranger")(e)) reports.push_back(e);
    }
    return reports;
  };
  std::string first_start;  // what the stranger saw at the first start, for a failure's message
  {
    auto variables = GetParam().stranger;
    variables["FIXTURE_DROP_LISTENER_MS"] = "1500";
    ForeignServer other("::1", GetParam().page, variables);
    auto other_pid = other.wait_until_listening();
    ASSERT_TRUE(other_pid.has_value()) << other.describe();
    // Our server comes up late, as a slow one would: until then the stranger is all that listens,
    // and its page has time to do what it came for.
    auto first = inst.start(page_environment(inst, xvfb, "claim.html", {{"FIXTURE_LISTEN_DELAY_MS", "6000"}}));
    auto window = main_window(x, inst);
    ASSERT_TRUE(window.has_value());
    ASSERT_TRUE(
        poll_until(60s, [&] { return log_lines_with(inst, "ERROR", "process " + std::to_string(*other_pid)) >= 1; }))
        << inst.saw_instead("the ERROR line that names the stranger") << other.describe();
    ASSERT_TRUE(poll_until(60s, [&] { return shows_notice(inst); })) << inst.saw_instead("the notice page");
    close_and_expect_clean_exit(x, window->id, *first, inst);
    first_start = other.describe();
  }
  ASSERT_TRUE(poll_until(10s, [] { return !port_taken(8787); }));
  const std::size_t before = granted_claims(inst);
  auto second = inst.start(page_environment(inst, xvfb, "claim.html"));
  auto window = main_window(x, inst);
  ASSERT_TRUE(window.has_value());
  // Whichever page the window shows reports to our server: ours with its grant, or the stranger's.
  ASSERT_TRUE(poll_until(60s, [&] { return granted_claims(inst) > before || !stranger_reports().empty(); }))
      << inst.saw_instead("a page's report at the second start");
  for (const auto& e : stranger_reports()) {
    ADD_FAILURE() << "the stranger's page ran at the second start: " << e << "; at the first start, " << first_start;
  }
  ASSERT_TRUE(poll_until(60s, [&] { return granted_claims(inst) > before; }))
      << inst.saw_instead("our server's page at the second start");
  close_and_expect_clean_exit(x, window->id, *second, inst);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, StrangerLeftBehind,
    ::testing::Values(LeftBehind{"CacheablePage", "stranger.html", {{"FIXTURE_CACHE_FOREVER", "1"}}},
                      LeftBehind{"ServiceWorker",
                                 "stranger-worker.html",
                                 {{"FIXTURE_WORKER", std::string(QUILLMAR_E2E_PAGES) + "/sw.js"}}}),
    [](const ::testing::TestParamInfo<LeftBehind>& info) { return std::string(info.param.name); });

// What the server's page keeps in its origin (localStorage here) stays the server's: a stranger
// that holds [::1]:8787 at a later start never runs a script in that origin (its server is never
// even asked for the page), and the start after that the server's page finds its value again.
TEST_F(ServerPort, AStrangerNeverRunsInTheServersOriginAndItsStorageStays) {
  Xvfb xvfb;
  Installation inst;
  XClient x(xvfb.display());
  auto storage_reports = [&] {
    std::vector<json> reports;
    for (const auto& e : inst.events()) {
      if (report_matching("storage")(e)) reports.push_back(e);
    }
    return reports;
  };
  {
    auto first = inst.start(page_environment(inst, xvfb, "storage.html"));
    auto window = main_window(x, inst);
    ASSERT_TRUE(window.has_value());
    ASSERT_TRUE(poll_until(60s, [&] { return storage_reports().size() == 1; })) << inst.saw_instead("the first report");
    close_and_expect_clean_exit(x, window->id, *first, inst);
  }
  const json stored = storage_reports().at(0);
  ASSERT_TRUE(stored["kept"].is_null()) << stored;
  {
    ForeignServer other("::1", "stranger.html");
    auto other_pid = other.wait_until_listening();
    ASSERT_TRUE(other_pid.has_value()) << other.describe();
    auto second = inst.start(page_environment(inst, xvfb, "storage.html"));
    auto window = main_window(x, inst);
    ASSERT_TRUE(window.has_value());
    ASSERT_TRUE(
        poll_until(60s, [&] { return log_lines_with(inst, "ERROR", "process " + std::to_string(*other_pid)) >= 1; }))
        << inst.saw_instead("the ERROR line that names the stranger") << other.describe();
    ASSERT_TRUE(poll_until(60s, [&] { return shows_notice(inst); })) << inst.saw_instead("the notice page");
    for (const auto& e : other.events()) {
      EXPECT_NE(e.value("kind", ""), "report") << "the stranger's page ran: " << e;
      EXPECT_FALSE(e.value("kind", "") == "request" && e.value("path", "") == "/") << "the stranger was asked: " << e;
    }
    close_and_expect_clean_exit(x, window->id, *second, inst);
  }
  ASSERT_TRUE(poll_until(10s, [] { return !port_taken(8787); }));
  auto third = inst.start(page_environment(inst, xvfb, "storage.html"));
  auto window = main_window(x, inst);
  ASSERT_TRUE(window.has_value());
  ASSERT_TRUE(poll_until(60s, [&] { return storage_reports().size() == 2; })) << inst.saw_instead("the third report");
  EXPECT_EQ(storage_reports().at(1)["kept"], stored["stored"]) << "the server's page lost what it kept";
  close_and_expect_clean_exit(x, window->id, *third, inst);
}

// A link planted at the log's path (its data folder may be where others write) makes the start
// fail with the log's own error; the file the link names keeps what it had.
TEST_F(ServerPort, ALinkAtTheLogPathFailsTheStartAndWritesNothingThere) {
  Xvfb xvfb;
  Installation inst;
  const fs::path victim = inst.home() / "notes.txt";
  fs::create_directories(inst.home());
  std::ofstream(victim) << "the user's own\n";
  fs::create_directories(inst.log_file().parent_path());
  fs::create_symlink(victim, inst.log_file());
  auto launcher = inst.start(page_environment(inst, xvfb, "claim.html"));
  // The failed start is said in the dialog "Error" too, and the launcher ends once it is answered.
  XClient x(xvfb.display());
  auto dialog = x.wait_for_window("Error", 60s);
  ASSERT_TRUE(dialog.has_value()) << inst.saw_instead("the dialog \"Error\" of the failed start");
  x.press_keys(dialog->id, "Return");
  auto status = launcher->wait_for_exit(60s);
  ASSERT_TRUE(status.has_value()) << inst.saw_instead("the launcher to fail its start");
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << "wait status " << *status;
  EXPECT_NE(inst.launcher_stderr().find("can't open the log file " + inst.log_file().string() +
                                        ": it is a symbolic link, which the log never follows"),
            std::string::npos)
      << inst.launcher_stderr();
  EXPECT_EQ(read_file(victim), "the user's own\n");
  EXPECT_TRUE(fs::is_symlink(inst.log_file()));
}

// A server that starts a copy of itself to listen and lets its first process go, as a daemon
// would (with or without a session of its own), is still the launcher's server.
class DaemonServer : public LauncherTestOf<::testing::TestWithParam<const char*>> {};

TEST_P(DaemonServer, KeepsTheWindowWhenItsPortIsHeldByAProcessItStarted) {
  LauncherOnPage run("claim.html", {{"FIXTURE_FORK", GetParam()}});
  auto& [xvfb, inst, launcher, x] = run;
  auto window = main_window(x, inst);
  ASSERT_TRUE(window.has_value());
  auto results = inst.wait_for_event(report_matching("results"), 60s);
  ASSERT_TRUE(results.has_value()) << inst.saw_instead("the page's results");
  EXPECT_EQ((*results)["results"]["title"]["value"], "Quillmar") << *results;
  EXPECT_EQ((*results)["results"]["name"]["value"], "Quillmar") << *results;
  auto listening = inst.wait_for_event(kind_is("listening"), 1s);
  ASSERT_TRUE(listening.has_value());
  auto record = inst.record();
  ASSERT_TRUE(record.has_value());
  EXPECT_NE((*listening)["pid"], (*record)["pid"]) << "the first process listened itself";
  EXPECT_EQ(parent_of((*listening)["pid"].get<pid_t>()), launcher->pid()) << "the copy was not left to the launcher";
  close_and_expect_clean_exit(x, window->id, *launcher, inst);
}

INSTANTIATE_TEST_SUITE_P(Forks, DaemonServer, ::testing::Values("child", "session"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace quillmar::e2e
