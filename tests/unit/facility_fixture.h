// FacilityFixture: the application on the fake backend, for the tests of a facility's page
// operations, with the two ways such a test reaches them:
// - through the bridge, as the local page of window "main" sends a request (send, value, error):
//   the key, the permission check, the argument decoding and the dispatch all take part;
// - straight to the handlers of one facility of the test's own (call, outcome, answer, refusal),
//   as the bridge calls them once it has let a request through, with any window as the sender.
//
// Ownership: the fixture owns the application, and the application the backend; backend_ stays
// valid from the fixture's construction to its end, so a derived fixture may set the backend up
// in its constructor, before SetUp builds the application on it. facility_, when the fixture is
// given one, is not the application's: SetUp initializes it with the application's settings and
// the fixture owns it.
//
// Threads: everything runs on the test's thread. in_loop runs its body inside the fake event loop,
// where the shell's UI thread would be; the helpers that reach the application belong in there.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "fake_backend.h"
#include "settings/app_settings.h"
#include "shell/app.h"
#include "shell/facility.h"
#include "shell/invoke_context.h"

namespace quillmar::testing {

class FacilityFixture : public ::testing::Test {
 protected:
  // The application is built from `settings` (by default the two windows "main" and "other");
  // `facility`, if given, is the one call() and its kin reach.
  explicit FacilityFixture(settings::AppSettings settings = two_window_settings(),
                           std::unique_ptr<shell::Facility> facility = nullptr)
      : facility_(std::move(facility)),
        unbuilt_backend_(std::make_unique<FakeBackend>(log_)),
        settings_(std::move(settings)) {
    backend_ = unbuilt_backend_.get();
  }

  void SetUp() override {
    auto app = shell::Assembly().build(std::move(settings_), std::move(unbuilt_backend_));
    ASSERT_TRUE(app.ok()) << app.error().message;
    app_.emplace(std::move(app).value());
    if (facility_) {
      shell::FacilityContext context(app_->handle().settings());
      ASSERT_TRUE(facility_->initialize(context).ok());
    }
  }

  // As when the windows close: their menu hosts let go of the menus and click handlers, which hold
  // the application.
  void TearDown() override {
    if (!app_) return;
    for (auto& [label, host] : backend_->menu_hosts) host->window_gone();
  }

  // Runs `body` inside the application's loop; the loop ends when it returns.
  void in_loop(const std::function<void()>& body) {
    backend_->loop_body = body;
    app_->run();
  }
  void in_loop(const std::function<void(shell::AppHandle&)>& body) {
    in_loop([&] {
      shell::AppHandle handle = app_->handle();
      body(handle);
    });
  }

  // ---- Through the bridge, from the local page in "main" -------------------------------------

  shell::PageAnswer send(const std::string& operation, const nlohmann::json& args,
                         shell::DocumentId document = PAGE_DOCUMENT) {
    shell::PageRequest request{backend_->page_key, operation, args.dump(), document, "main", "main"};
    auto answer = backend_->send_page_request(request);
    return answer ? *answer : shell::PageAnswer{false, "<no answer>"};
  }
  // The answer of a request that must succeed.
  nlohmann::json value(const std::string& operation, const nlohmann::json& args = nlohmann::json::object()) {
    auto answer = send(operation, args);
    EXPECT_TRUE(answer.ok) << operation << " " << args << ": " << answer.body;
    return answer.ok ? nlohmann::json::parse(answer.body) : nlohmann::json("<error: " + answer.body + ">");
  }
  // The error text of a request that must fail.
  std::string error(const std::string& operation, const nlohmann::json& args) {
    auto answer = send(operation, args);
    EXPECT_FALSE(answer.ok) << operation << " " << args << " answered " << answer.body;
    return answer.body;
  }

  // ---- Straight to facility_'s handlers --------------------------------------------------------

  // nullopt: the facility has no handler of that name.
  std::optional<shell::OperationResult> call(shell::AppHandle& app, const shell::Window& sender,
                                             std::string_view operation,
                                             const nlohmann::json& args = nlohmann::json::object()) {
    if (!facility_) {
      ADD_FAILURE() << "the fixture was given no facility to call";
      return std::nullopt;
    }
    shell::InvokeContext context(app, sender, sender.label(), PAGE_DOCUMENT);
    return facility_->invoke_from_page(operation, args, context);
  }
  std::optional<shell::OperationResult> call(shell::AppHandle& app, std::string_view sender, std::string_view operation,
                                             const nlohmann::json& args = nlohmann::json::object()) {
    auto window = app.get_window(sender);
    if (!window) {
      ADD_FAILURE() << "no window " << sender;
      return std::nullopt;
    }
    return call(app, *window, operation, args);
  }

  // "ok <json>", "error <text>" or "no handler": one string that says everything about an answer.
  std::string outcome(shell::AppHandle& app, std::string_view sender, std::string_view operation,
                      const nlohmann::json& args) {
    auto window = app.get_window(sender);
    if (!window) return "no sender " + std::string(sender);
    auto result = call(app, *window, operation, args);
    if (!result) return "no handler";
    if (!result->ok()) return "error " + result->error().message;
    return "ok " + result->value().dump();
  }

  // The answer of an operation that must succeed.
  nlohmann::json answer(shell::AppHandle& app, std::string_view operation,
                        const nlohmann::json& args = nlohmann::json::object(), std::string_view sender = "main") {
    auto result = call(app, sender, operation, args);
    if (!result) {
      ADD_FAILURE() << facility_name() << "." << operation << " has no handler";
      return nlohmann::json("<no handler>");
    }
    if (!result->ok()) {
      ADD_FAILURE() << facility_name() << "." << operation << " failed: " << result->error().message;
      return nlohmann::json("<error>");
    }
    return result->value();
  }

  // The error text of an operation that must fail.
  std::string refusal(shell::AppHandle& app, std::string_view operation, const nlohmann::json& args,
                      std::string_view sender = "main") {
    auto result = call(app, sender, operation, args);
    if (!result) return "<no handler>";
    if (result->ok()) return "<ok: " + result->value().dump() + ">";
    return result->error().message;
  }

  // ---- The fake windows ------------------------------------------------------------------------

  // What the window `label` reports from now on; set it before in_loop or inside it.
  shell::WindowState& state_of(const std::string& label) { return backend_->window_states->by_label[label]; }

  // Every call the application made on its backend and windows.
  const std::shared_ptr<FakeLog> log_ = std::make_shared<FakeLog>();
  FakeBackend* backend_ = nullptr;
  std::optional<shell::App> app_;
  std::unique_ptr<shell::Facility> facility_;

 private:
  std::string facility_name() const { return facility_ ? std::string(facility_->name()) : "<no facility>"; }

  std::unique_ptr<FakeBackend> unbuilt_backend_;  // until SetUp builds the application on it
  settings::AppSettings settings_;                // likewise
};

}  // namespace quillmar::testing
