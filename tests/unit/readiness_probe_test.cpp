#include <gtest/gtest.h>

#include "app/server.h"
#include "fake_backend.h"

namespace quillmar::app {
namespace {

using testing::FakeBackend;
using testing::FakeLog;

struct ProbeRun {
  unsigned attempts = 0;
  std::vector<std::chrono::milliseconds> pauses;
  std::vector<std::string> window_calls;  // what reached the window, in order
};

// Runs the probe against a fake system whose port starts accepting at attempt `accept_at`
// (1-based; 0 = never), inside an application whose settings list the given windows. Each check of
// who holds the port takes the next of `holders` (the server's, once they run out).
ProbeRun run_probe(unsigned accept_at, bool with_main_window = true, std::vector<shell::PortVerdict> holders = {}) {
  auto settings = settings::build_app_settings().value();
  if (!with_main_window) settings.windows.clear();
  auto log = std::make_shared<FakeLog>();
  auto backend = std::make_unique<FakeBackend>(log);
  FakeBackend* fake = backend.get();
  auto app = shell::Assembly{}.build(std::move(settings), std::move(backend));
  EXPECT_TRUE(app.ok());

  ProbeRun run;
  ProbeEnv env{
      [&]() -> Result<void> {
        ++run.attempts;
        if (accept_at != 0 && run.attempts >= accept_at) return ok();
        return make_error("Connection refused");
      },
      [&](std::chrono::milliseconds pause) { run.pauses.push_back(pause); },
      [&] {
        if (holders.empty()) return shell::PortVerdict{shell::PortHolder::Ours, ""};
        auto next = holders.front();
        holders.erase(holders.begin());
        return next;
      },
  };
  fake->loop_body = [&] {
    run_readiness_probe(app->handle(), env);
    fake->run_pending();
  };
  app->run();
  for (auto& call : log->snapshot()) {
    if (!call.starts_with("create ")) run.window_calls.push_back(call);
  }
  return run;
}

const std::string NAVIGATE = std::string("eval main ") + NAVIGATION_SCRIPT;
const std::string FAILURE = std::string("eval main ") + FAILURE_PAGE_SCRIPT;

TEST(ReadinessProbe, AttemptsPausesAndHandOverOrGiveUp) {
  struct Case {
    const char* name;
    unsigned accept_at;
    unsigned attempts;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"already listening", 1, 1, {NAVIGATE, "show main"}},
      {"listens at the 21st attempt", 21, 21, {NAVIGATE, "show main"}},
      {"listens at the last attempt", 61, 61, {NAVIGATE, "show main"}},
      {"never listens", 0, 61, {FAILURE, "show main"}},
      {"would listen one attempt too late", 62, 61, {FAILURE, "show main"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProbeRun run = run_probe(c.accept_at);
    EXPECT_EQ(run.attempts, c.attempts);
    // A pause after every failed attempt but the last: none before the first, none after the last.
    EXPECT_EQ(run.pauses, std::vector<std::chrono::milliseconds>(c.attempts - 1, std::chrono::milliseconds(500)));
    EXPECT_EQ(run.window_calls, c.calls);
  }
}

// A connection that gets through hands the window over only to the server's own port: another
// program's listener gets the notice instead, and one that went again counts as a failed attempt.
TEST(ReadinessProbe, HandsOverOnlyWhenThePortIsTheServers) {
  const std::string notice = "Port 8787 is in use by another program: nc (process 77)";
  ProbeRun foreign = run_probe(1, true, {{shell::PortHolder::Foreign, notice}});
  EXPECT_EQ(foreign.attempts, 1u);
  ASSERT_EQ(foreign.window_calls.size(), 2u);
  EXPECT_TRUE(foreign.window_calls[0].starts_with("html main ")) << foreign.window_calls[0];
  EXPECT_NE(foreign.window_calls[0].find("nc (process 77)"), std::string::npos);
  EXPECT_EQ(foreign.window_calls[1], "show main");

  ProbeRun vacant = run_probe(1, true, {{shell::PortHolder::Vacant, ""}, {shell::PortHolder::Vacant, ""}});
  EXPECT_EQ(vacant.attempts, 3u);
  EXPECT_EQ(vacant.pauses.size(), 2u);
  EXPECT_EQ(vacant.window_calls, (std::vector<std::string>{NAVIGATE, "show main"}));
}

TEST(ReadinessProbe, WithoutTheMainWindowItEndsWithNoEffect) {
  for (unsigned accept_at : {1u, 0u}) {
    ProbeRun run = run_probe(accept_at, /*with_main_window=*/false);
    EXPECT_EQ(run.attempts, accept_at == 1 ? 1u : 61u);
    EXPECT_TRUE(run.window_calls.empty());
  }
}

TEST(ReadinessProbe, ScriptsAreByteExact) {
  EXPECT_EQ(std::string_view(NAVIGATION_SCRIPT).size(), 50u);
  EXPECT_EQ(std::string_view(FAILURE_PAGE_SCRIPT).size(), 138u);
  EXPECT_EQ(std::string_view(FAILURE_PAGE_SCRIPT),
            "document.body.innerHTML = '<div style=\"font-family:Arial;padding:40px;text-align:center;\">"
            "<h1>Quillmar server failed to start</h1></div>';");
}

// The probe's address, the hand-over's target and the window's pages name one server: the settings'
// dist_url. The texts themselves stay literal, byte for byte.
TEST(ReadinessProbe, TheProbedAddressAndTheHandOverTargetAreTheSettingsServer) {
  const auto settings = settings::build_app_settings().value();
  const std::string dist_url = settings.dist_url.to_string();
  EXPECT_EQ(std::string(NAVIGATION_SCRIPT), "window.location.replace('" + dist_url + "');");
  ASSERT_TRUE(settings.dist_url.port_or_default().has_value());
  EXPECT_EQ(std::string(PROBE_ADDRESS), "127.0.0.1:" + std::to_string(*settings.dist_url.port_or_default()));
  EXPECT_EQ(SERVER_PORT, *settings.dist_url.port_or_default()) << "the port the ownership check looks at";
  EXPECT_EQ(settings::BuiltInTexts{}.dist_url, dist_url);
}

TEST(ReadinessProbe, RequestsAfterTheLoopHasEndedAreRefusedAndIgnored) {
  auto log = std::make_shared<FakeLog>();
  auto app = shell::Assembly{}.build(settings::build_app_settings().value(), std::make_unique<FakeBackend>(log));
  ASSERT_TRUE(app.ok());
  app->run();  // the fake loop ends straight after the ready turn
  unsigned attempts = 0;
  run_readiness_probe(app->handle(), ProbeEnv{[&]() -> Result<void> {
                                                ++attempts;
                                                return ok();
                                              },
                                              [](std::chrono::milliseconds) {}, nullptr});
  EXPECT_EQ(attempts, 1u);
  EXPECT_EQ(log->snapshot(), std::vector<std::string>{"create main http://localhost:8787/"});
}

}  // namespace
}  // namespace quillmar::app
