#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "fake_backend.h"
#include "shell/app.h"
#include "shell/facilities/core.h"
#include "shell/invoke_context.h"

namespace quillmar::shell {
namespace {

using nlohmann::json;
using testing::FakeBackend;
using testing::FakeLog;

// Two windows, "main" and "other", each with its web view; tests run inside the fake loop.
class WebviewFacilityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = testing::two_window_settings();
    auto backend = std::make_unique<FakeBackend>(std::make_shared<FakeLog>());
    backend_ = backend.get();
    auto& states = backend_->window_states->by_label;
    states["main"].webview_position = {0, 0};
    states["main"].webview_size = {1600, 1200};
    states["other"].webview_position = {0, 56};
    states["other"].webview_size = {800, 544};
    auto app = Assembly().build(std::move(s), std::move(backend));
    ASSERT_TRUE(app.ok()) << app.error().message;
    app_.emplace(std::move(app).value());
    FacilityContext context(app_->handle().settings());
    ASSERT_TRUE(facility_->initialize(context).ok());
  }

  void in_loop(const std::function<void(AppHandle&)>& body) {
    backend_->loop_body = [&] {
      AppHandle handle = app_->handle();
      body(handle);
    };
    app_->run();
  }

  std::optional<OperationResult> call(AppHandle& app, const Window& sender, std::string_view operation,
                                    const json& args) {
    InvokeContext context(app, sender, sender.label(), testing::PAGE_DOCUMENT);
    return facility_->invoke_from_page(operation, args, context);
  }

  // "ok <json>", "error <text>" or "no handler": one string that says everything about an answer.
  std::string outcome(AppHandle& app, std::string_view sender, std::string_view operation, const json& args) {
    auto window = app.get_window(sender);
    if (!window) return "no sender " + std::string(sender);
    auto result = call(app, *window, operation, args);
    if (!result) return "no handler";
    if (!result->ok()) return "error " + result->error().message;
    return "ok " + result->value().dump();
  }

  FakeBackend* backend_ = nullptr;
  std::optional<App> app_;
  std::unique_ptr<Facility> facility_ = make_webview_facility();
};

TEST_F(WebviewFacilityTest, OperationsAndTheirAnswers) {
  struct Case {
    const char* sender;
    const char* operation;
    json args;
    const char* expected;
  };
  const Case cases[] = {
      {"main", "list", json::object(),
       R"(ok [{"label":"main","windowLabel":"main"},{"label":"other","windowLabel":"other"}])"},
      {"main", "position", json::object(), R"(ok {"x":0,"y":0})"},
      {"main", "size", json::object(), R"(ok {"height":1200,"width":1600})"},
      {"other", "position", json::object(), R"(ok {"x":0,"y":56})"},
      {"other", "size", json::object(), R"(ok {"height":544,"width":800})"},
      {"main", "position", {{"label", "other"}}, R"(ok {"x":0,"y":56})"},
      {"other", "size", {{"label", "main"}}, R"(ok {"height":1200,"width":1600})"},
      {"main", "size", {{"label", "nowhere"}}, "error webview not found: nowhere"},
      {"main",
       "position",
       {{"label", false}},
       "error invalid args for command webview.position: label must be a string"},
      // The shell has no developer-tools toggle, and nothing that changes a web view.
      {"main", "toggle_devtools", json::object(), "no handler"},
      {"main", "set_zoom", {{"value", 2}}, "no handler"},
      {"main", "print", json::object(), "no handler"},
      {"main", "", json::object(), "no handler"},
      {"main", "webview.list", json::object(), "no handler"},
  };
  in_loop([&](AppHandle& app) {
    for (const auto& c : cases) {
      EXPECT_EQ(outcome(app, c.sender, c.operation, c.args), c.expected)
          << c.sender << " asks webview." << c.operation << " " << c.args.dump();
    }
  });
  EXPECT_EQ(facility_->name(), "webview");
}

TEST_F(WebviewFacilityTest, AWebViewWhoseWindowIsGoneIsNotFoundAndNotListed) {
  in_loop([&](AppHandle& app) {
    auto other = app.get_window("other");
    ASSERT_TRUE(other.has_value());
    backend_->send_event("other", WindowEvent(WindowEventKind::Destroyed));
    backend_->run_pending();

    auto own = call(app, *other, "size", json::object());
    ASSERT_TRUE(own.has_value());
    ASSERT_FALSE(own->ok());
    EXPECT_EQ(own->error().message, "webview not found: other");
    EXPECT_EQ(outcome(app, "main", "position", {{"label", "other"}}), "error webview not found: other");
    EXPECT_EQ(outcome(app, "main", "list", json::object()), R"(ok [{"label":"main","windowLabel":"main"}])");
  });
}

}  // namespace
}  // namespace quillmar::shell
