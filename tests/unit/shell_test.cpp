#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "fake_backend.h"
#include "shell/app.h"
#include "shell/state_registry.h"
#include "shell/ui_queue.h"

namespace quillmar::shell {
namespace {

using testing::FakeBackend;
using testing::FakeLog;

settings::AppSettings test_settings() { return settings::build_app_settings().value(); }

struct Built {
  std::shared_ptr<FakeLog> log = std::make_shared<FakeLog>();
  FakeBackend* backend = nullptr;
  std::optional<App> app;
};

Built build(Assembly assembly, settings::AppSettings s = test_settings()) {
  Built b;
  auto backend = std::make_unique<FakeBackend>(b.log);
  b.backend = backend.get();
  auto app = std::move(assembly).build(std::move(s), std::move(backend));
  EXPECT_TRUE(app.ok());
  b.app.emplace(std::move(app).value());
  return b;
}

TEST(StateRegistry, KeepsTheFirstValueOfAType) {
  StateRegistry registry;
  EXPECT_TRUE(registry.manage<int>(1));
  EXPECT_FALSE(registry.manage<int>(2));
  EXPECT_TRUE(registry.manage<std::string>("text"));
  EXPECT_EQ(registry.get<int>(), 1);
  EXPECT_EQ(registry.get<std::string>(), "text");
  EXPECT_EQ(registry.try_get<double>(), nullptr);
}

TEST(StateRegistryDeathTest, LookingUpAnUnregisteredTypeEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  StateRegistry registry;
  EXPECT_DEATH(registry.get<double>(), "state not managed for the type");
}

TEST(UiQueue, RunsRequestsInPostingOrderAndRefusesThemOnceTheLoopHasEnded) {
  auto log = std::make_shared<FakeLog>();
  FakeBackend backend(log);
  UiQueue queue(backend);
  std::vector<int> ran;
  std::thread producer([&] {
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(queue.post([&ran, i] { ran.push_back(i); }).ok());
  });
  producer.join();
  EXPECT_TRUE(ran.empty()) << "requests run on the UI thread's turn, not in post()";
  backend.run_pending();
  ASSERT_EQ(ran.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(ran[i], i);

  ASSERT_TRUE(queue.post([&] { ran.push_back(-1); }).ok());
  queue.close();
  EXPECT_FALSE(queue.post([&] { ran.push_back(-2); }).ok());
  backend.run_pending();
  EXPECT_EQ(ran.size(), 100u) << "what was pending when the loop ended is dropped";
}

// A wake-up the loop refuses is reported, and the next post wakes the loop again: nothing posted
// after it waits for ever.
TEST(UiQueue, AFailedWakeUpIsReportedAndTheNextPostTriesAgain) {
  auto log = std::make_shared<FakeLog>();
  FakeBackend backend(log);
  UiQueue queue(backend);
  std::vector<std::string> ran;
  backend.failing_wakes = 1;
  auto refused = queue.post([&] { ran.push_back("refused"); });
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "cannot reach the UI thread: the message queue is full");
  ASSERT_TRUE(queue.post([&] { ran.push_back("first"); }).ok());
  ASSERT_TRUE(queue.post([&] { ran.push_back("second"); }).ok());
  backend.run_pending();
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "second"})) << "the refused request ran, or the later ones waited";
}

TEST(App, CreatesTheStartWindowsBeforeTheSetupStepRunsOnce) {
  int setup_runs = 0;
  auto log = std::make_shared<FakeLog>();
  Assembly assembly;
  assembly.setup([&](AppHandle& app) {
    ++setup_runs;
    EXPECT_TRUE(app.get_window("main").has_value()) << "the setup step finds the window in existence";
    log->add("setup");
    return ok();
  });
  auto app = std::move(assembly).build(test_settings(), std::make_unique<FakeBackend>(log));
  ASSERT_TRUE(app.ok());
  app->run();
  EXPECT_EQ(setup_runs, 1);
  EXPECT_EQ(log->snapshot(), (std::vector<std::string>{"create main http://localhost:8787/", "setup"}));
}

TEST(App, WindowRequestsReachTheNativeWindowOnTheUiThreadAndFailAfterTheLoop) {
  auto b = build(Assembly{});
  std::optional<Window> main;
  b.backend->loop_body = [&] {
    main = b.app->handle().get_window("main");
    ASSERT_TRUE(main.has_value());
    EXPECT_EQ(main->label(), "main");
    EXPECT_FALSE(b.app->handle().get_window("other").has_value());
    ASSERT_TRUE(main->eval("1+1").ok());
    ASSERT_TRUE(main->show().ok());
    b.backend->run_pending();
  };
  b.app->run();
  EXPECT_EQ(b.log->snapshot(),
            (std::vector<std::string>{"create main http://localhost:8787/", "eval main 1+1", "show main"}));
  EXPECT_FALSE(main->eval("2+2").ok());
  EXPECT_FALSE(main->show().ok());
}

TEST(App, ListenersSeeEveryEventAfterTheShellAndTheLastWindowGoneQuitsTheLoop) {
  std::vector<std::string> seen;
  Assembly assembly;
  std::optional<AppHandle> handle;
  assembly.on_window_event([&](const Window& window, const WindowEvent& event) {
    // The shell's own handling comes first: once destroyed, the window is no longer found.
    bool still_listed = handle->get_window(window.label()).has_value();
    seen.push_back(window.label() + ":" + std::to_string(static_cast<int>(event.kind)) + ":" +
                   (still_listed ? "listed" : "gone"));
  });
  auto b = build(std::move(assembly));
  handle = b.app->handle();
  b.backend->loop_body = [&] {
    b.backend->send_event("main", WindowEvent{WindowEventKind::Resized});
    b.backend->send_event("main", WindowEvent{WindowEventKind::CloseRequested});
    b.backend->send_event("main", WindowEvent{WindowEventKind::Destroyed});
    b.backend->send_event("main", WindowEvent{WindowEventKind::Moved});  // no such window any more
  };
  b.app->run();
  EXPECT_EQ(seen, (std::vector<std::string>{"main:2:listed", "main:0:listed", "main:1:gone"}));
  EXPECT_EQ(b.log->snapshot().back(), "quit");
}

TEST(App, ADocumentsListenersGoWithItAndWindowEventsReachTheirOwnDocument) {
  auto b = build(Assembly{});
  b.backend->loop_body = [&] {
    auto app = b.app->handle();
    // The top document and a frame's document, each with a callback number 5 of its own.
    app.events().listen("window:resized", std::nullopt, "main", "main", 11, 5);
    app.events().listen("window:resized", std::nullopt, "main", "main", 12, 5);
    b.backend->send_event("main", [] {
      WindowEvent resized(WindowEventKind::Resized);
      resized.width = 640;
      resized.height = 480;
      return resized;
    }());
    b.backend->run_pending();
    b.backend->send_documents_gone("main", {12});
    app.emit("window:resized", nullptr, std::string("main"));
    b.backend->run_pending();
    EXPECT_EQ(app.events().size(), 1u);
    b.backend->send_documents_gone("main", {11});
    EXPECT_EQ(app.events().size(), 0u);
  };
  b.app->run();
  auto calls = b.log->snapshot();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[1], R"(deliver main 11 window.__quillmar.__deliver("window:resized", [[5,1]], {"height":480,"width":640});)");
  EXPECT_EQ(calls[2], R"(deliver main 12 window.__quillmar.__deliver("window:resized", [[5,2]], {"height":480,"width":640});)");
  EXPECT_EQ(calls[3], R"(deliver main 11 window.__quillmar.__deliver("window:resized", [[5,1]], null);)")
      << "once the frame's document has gone, only the top document hears";
}

// Many listeners in one document hear an emit through one delivery that holds the payload once;
// each other document gets a delivery of its own.
TEST(App, AnEmitIsOneDeliveryPerDocumentWithThePayloadOnce) {
  constexpr int LISTENERS = 50;
  const std::string payload(10000, 'p');
  auto b = build(Assembly{});
  b.backend->loop_body = [&] {
    auto app = b.app->handle();
    for (int i = 0; i < LISTENERS; ++i) app.events().listen("saved", std::nullopt, "main", "main", 11, 100 + i);
    app.events().listen("saved", std::nullopt, "main", "main", 12, 7);
    app.events().listen("other", std::nullopt, "main", "main", 12, 8);
    app.emit("saved", payload, std::nullopt);
    b.backend->run_pending();
  };
  b.app->run();
  std::vector<testing::Delivery> deliveries;
  std::vector<std::string> calls;
  for (const auto& call : b.log->snapshot()) {
    if (auto d = testing::parse_delivery(call)) {
      deliveries.push_back(*d);
      calls.push_back(call);
    }
  }
  ASSERT_EQ(deliveries.size(), 2u) << "one per listening document";

  const auto& many = deliveries[0];
  EXPECT_EQ(many.document, 11u);
  ASSERT_TRUE(many.args.is_array()) << "not an event delivery";
  EXPECT_EQ(many.args[0], "saved");
  nlohmann::json expected_callbacks = nlohmann::json::array();
  for (int i = 0; i < LISTENERS; ++i) expected_callbacks.push_back({100 + i, i + 1});
  EXPECT_EQ(many.args[1], expected_callbacks) << "every callback, each with its listener's number";
  EXPECT_EQ(many.args[2], payload);
  EXPECT_EQ(calls[0].find(payload), calls[0].rfind(payload)) << "the payload is carried once";
  EXPECT_LT(calls[0].size(), payload.size() + 1000u);

  EXPECT_EQ(deliveries[1].document, 12u);
  EXPECT_EQ(deliveries[1].args[1], nlohmann::json::array({nlohmann::json::array({7, LISTENERS + 1})}));
  EXPECT_EQ(deliveries[1].args[2], payload);
}

// A document of the server's address whose port another program holds: its requests are refused
// as remote content, the window shows the notice that names the holder, and the listeners hear of
// it once; a second verdict with the same notice changes nothing until the server's own content
// has come back.
TEST(App, APortOfAnotherProgramRefusesTheDocumentAndShowsTheNoticeOnce) {
  const std::string notice = "Port 8787 is in use by another program: nc (process 4242, another user)";
  std::atomic<int> checks = 0;
  std::atomic<bool> ours = false;
  std::vector<std::string> heard;
  Assembly assembly;
  assembly.port_check([&] {
            ++checks;
            return ours ? PortVerdict{PortHolder::Ours, ""} : PortVerdict{PortHolder::Foreign, notice};
          })
      .on_window_event([&](const Window&, const WindowEvent& event) {
        if (event.kind == WindowEventKind::ForeignServer) heard.push_back(event.notice);
      });
  auto b = build(std::move(assembly));
  std::vector<std::optional<PageAnswer>> answers;
  b.backend->loop_body = [&] {
    auto ask = [&](DocumentId document) {
      b.backend->page_sink->on_page_request(PageRequest{b.backend->page_key, "window.title", "{}", document, "main", "main"},
                                            [&](std::optional<PageAnswer> answer) { answers.push_back(answer); });
    };
    b.backend->run_pending();  // whatever start-up posted
    b.backend->send_document("main", 1, "http://localhost:8787", /*top=*/true);
    ask(1);
    EXPECT_TRUE(answers.empty()) << "answered before the port's holder was known";
    b.backend->wait_for_wake();
    b.backend->run_pending();
    // A frame of the same page: the same verdict shows nothing new.
    b.backend->send_document("main", 2, "http://localhost:8787", /*top=*/false);
    b.backend->wait_for_wake();
    b.backend->run_pending();
    // The server's own page comes back, then loses its port again.
    ours = true;
    b.backend->send_document("main", 3, "http://localhost:8787", /*top=*/true);
    ask(3);
    b.backend->wait_for_wake();
    b.backend->run_pending();
    ours = false;
    b.backend->send_document("main", 4, "http://localhost:8787", /*top=*/true);
    b.backend->wait_for_wake();
    b.backend->run_pending();
  };
  b.app->run();
  EXPECT_EQ(checks, 4);
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0]->body, "Command window.title not allowed by ACL");
  EXPECT_TRUE(answers[1]->ok) << "the server's own page is local content: " << answers[1]->body;
  EXPECT_EQ(heard, (std::vector<std::string>{notice, notice}));
  int notices = 0;
  for (const auto& call : b.log->snapshot()) {
    if (call.starts_with("html main ")) {
      ++notices;
      EXPECT_NE(call.find("nc (process 4242, another user)"), std::string::npos) << call;
    }
  }
  EXPECT_EQ(notices, 2);
}

TEST(App, FacilitiesAreInitializedInRegistrationOrderAndAFailureFailsTheBuild) {
  struct Recorder final : Facility {
    Recorder(std::string n, std::vector<std::string>& order, bool fail) : n_(std::move(n)), order_(order), fail_(fail) {}
    std::string_view name() const override { return n_; }
    Result<void> initialize(FacilityContext& context) override {
      order_.push_back(n_);
      context.add_page_script("/*" + n_ + "*/");
      if (fail_) return make_error("broken");
      return ok();
    }
    std::span<const PageOperation> operations() const override { return {}; }
    std::string n_;
    std::vector<std::string>& order_;
    bool fail_;
  };
  std::vector<std::string> order;
  {
    Assembly assembly;
    assembly.facility(std::make_unique<Recorder>("log", order, false))
        .facility(std::make_unique<Recorder>("shell", order, false));
    auto b = build(std::move(assembly));
    EXPECT_EQ(order, (std::vector<std::string>{"log", "shell"}));
  }
  // The application's facilities come before the shell's own: the logging facility is set up by the
  // time any other could fail (the path facility refuses an identifier that is no folder name).
  order.clear();
  {
    Assembly assembly;
    assembly.facility(std::make_unique<Recorder>("log", order, false))
        .facility(std::make_unique<Recorder>("shell", order, false));
    auto settings = test_settings();
    settings.identifier = "..";
    auto app = std::move(assembly).build(std::move(settings), std::make_unique<FakeBackend>(std::make_shared<FakeLog>()));
    ASSERT_FALSE(app.ok());
    EXPECT_TRUE(app.error().message.starts_with("failed to initialize the path facility")) << app.error().message;
    EXPECT_EQ(order, (std::vector<std::string>{"log", "shell"}));
  }
  order.clear();
  Assembly failing;
  failing.facility(std::make_unique<Recorder>("log", order, true)).facility(std::make_unique<Recorder>("shell", order, false));
  auto app = std::move(failing).build(test_settings(), std::make_unique<FakeBackend>(std::make_shared<FakeLog>()));
  ASSERT_FALSE(app.ok());
  EXPECT_EQ(app.error().message, "failed to initialize the log facility: broken");
  EXPECT_EQ(order, std::vector<std::string>{"log"});
}

TEST(App, TheEventLoopIsCreatedUnderTheSettingsIdentifier) {
  // The window system's name for the program must be the one its desktop entry is named after.
  settings::AppSettings s = test_settings();
  s.identifier = "org.example.other";
  auto b = build(Assembly{}, s);
  ASSERT_NE(b.backend, nullptr);
  EXPECT_EQ(b.backend->program_id, "org.example.other");
}

TEST(App, AnEventLoopThatCannotBeCreatedFailsTheBuild) {
  auto backend = std::make_unique<FakeBackend>(std::make_shared<FakeLog>());
  backend->fail_event_loop = true;
  auto app = Assembly{}.build(test_settings(), std::move(backend));
  ASSERT_FALSE(app.ok());
  EXPECT_EQ(app.error().message, "no display");
}

TEST(AppDeathTest, AWindowThatCannotBeCreatedStopsStartUpBeforeTheSetupStep) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Assembly assembly;
        assembly.setup([](AppHandle&) -> Result<void> {
          std::fputs("setup ran\n", stderr);
          return ok();
        });
        auto log = std::make_shared<FakeLog>();
        auto backend = std::make_unique<FakeBackend>(log);
        backend->fail_windows = true;
        auto app = std::move(assembly).build(test_settings(), std::move(backend));
        app->run();
      },
      ::testing::ExitedWithCode(1),
      "^Failed to setup app: window refused\ndialog Error: Failed to setup app: window refused\n$");
}

// The web view is made after the window's creation returned, and fails then: the listeners hear
// it first (they stop what start-up started), then start-up fails as for a window that could not be
// created, with nothing else on standard error.
TEST(AppDeathTest, AWebViewThatFailsAfterTheWindowWasCreatedStopsStartUpAfterItsListeners) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Assembly assembly;
        assembly.on_window_event([](const Window& window, const WindowEvent& event) {
          if (event.kind == WindowEventKind::CreationFailed) std::fputs(("heard by " + window.label() + "\n").c_str(), stderr);
        });
        auto log = std::make_shared<FakeLog>();
        auto backend = std::make_unique<FakeBackend>(log);
        FakeBackend* fake = backend.get();
        fake->loop_body = [fake] {
          WindowEvent failed(WindowEventKind::CreationFailed);
          failed.error = "cannot create the WebView2 environment: refused";
          fake->send_event("main", failed);
          std::fputs("the loop went on\n", stderr);
        };
        auto app = std::move(assembly).build(test_settings(), std::move(backend));
        app->run();
      },
      ::testing::ExitedWithCode(1),
      "^heard by main\nFailed to setup app: cannot create the WebView2 environment: refused\n"
      "dialog Error: Failed to setup app: cannot create the WebView2 environment: refused\n$");
}

TEST(AppDeathTest, AFailingSetupStepStopsStartUpWithItsMessage) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Assembly assembly;
        assembly.setup([](AppHandle&) -> Result<void> { return make_error("failed to spawn thread: again"); });
        auto app = std::move(assembly).build(test_settings(), std::make_unique<FakeBackend>(std::make_shared<FakeLog>()));
        app->run();
      },
      ::testing::ExitedWithCode(1), "^failed to spawn thread: again\ndialog Error: failed to spawn thread: again\n$");
}

// A facility that fails once the window system is up: no App is handed out, and the user is still
// told on screen, after standard error got the line.
TEST(AppDeathTest, AFailureAfterTheEventLoopWasMadeIsShownInADialogToo) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Broken final : Facility {
    std::string_view name() const override { return "log"; }
    Result<void> initialize(FacilityContext&) override { return make_error("the log path is a folder"); }
    std::span<const PageOperation> operations() const override { return {}; }
  };
  EXPECT_EXIT(
      {
        Assembly assembly;
        assembly.facility(std::make_unique<Broken>());
        auto app = std::move(assembly).build(test_settings(), std::make_unique<FakeBackend>(std::make_shared<FakeLog>()));
        if (!app) fail_startup("error while running application", &app.error());
      },
      ::testing::ExitedWithCode(1),
      "^error while running application: failed to initialize the log facility: the log path is a folder\n"
      "dialog Error: error while running application: failed to initialize the log facility: the log path is a "
      "folder\n$");
}

// Without a window system there is nobody to show it to: standard error only.
TEST(AppDeathTest, AFailureWithoutAnEventLoopGoesToStandardErrorOnly) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        auto backend = std::make_unique<FakeBackend>(std::make_shared<FakeLog>());
        backend->fail_event_loop = true;
        auto app = Assembly{}.build(test_settings(), std::move(backend));
        if (!app) fail_startup("error while running application", &app.error());
      },
      ::testing::ExitedWithCode(1), "^error while running application: no display\n$");
}

}  // namespace
}  // namespace quillmar::shell
