#include <gtest/gtest.h>

#include <string>

#include "facility_fixture.h"
#include "shell/facilities/core.h"

namespace quillmar::shell {
namespace {

using nlohmann::json;

// Two windows, "main" and "other", each with its web view; tests run inside the fake loop.
class WebviewFacilityTest : public testing::FacilityFixture {
 protected:
  WebviewFacilityTest() : FacilityFixture(testing::two_window_settings(), make_webview_facility()) {
    state_of("main").webview_position = {0, 0};
    state_of("main").webview_size = {1600, 1200};
    state_of("other").webview_position = {0, 56};
    state_of("other").webview_size = {800, 544};
  }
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
