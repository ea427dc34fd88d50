#include <gtest/gtest.h>

#include "app/startup.h"
#include "fake_backend.h"

namespace quillmar::app {
namespace {

StartupEnv env_with(std::function<Result<void>(std::size_t, std::function<void()>)> thread,
                    std::function<Result<settings::AppSettings>()> settings) {
  return StartupEnv{std::move(thread), std::move(settings), [] {
                      auto backend = std::make_unique<testing::FakeBackend>(std::make_shared<testing::FakeLog>());
                      backend->fail_event_loop = true;
                      return std::unique_ptr<shell::Backend>(std::move(backend));
                    }};
}

Result<void> run_inline(std::size_t, std::function<void()> body) {
  body();
  return ok();
}

TEST(StartupDeathTest, SettingsAreBuiltOnAThreadWithAnEightMebibyteStack) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Runs up to building the application, which this fake event loop refuses.
  EXPECT_EXIT(run_application_with(env_with(
                  [](std::size_t stack, std::function<void()> body) -> Result<void> {
                    std::fprintf(stderr, "stack %zu\n", stack);
                    body();
                    return ok();
                  },
                  [] { return settings::build_app_settings(); })),
              ::testing::ExitedWithCode(1), "^stack 8388608\nerror while running application: no display\n$");
}

TEST(StartupDeathTest, ASettingsThreadThatCannotBeCreatedStopsStartUp) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(run_application_with(env_with([](std::size_t, std::function<void()>) -> Result<void> {
                                              return make_error("Resource temporarily unavailable");
                                            },
                                            [] { return settings::build_app_settings(); })),
              ::testing::ExitedWithCode(1),
              "^unable to create thread with 8MiB stack: Resource temporarily unavailable\n$");
}

TEST(StartupDeathTest, SettingsThatFailWhileBeingCreatedEndTheProcessWithStatus101) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(run_application_with(env_with(&run_inline,
                                            [] {
                                              settings::BuiltInTexts broken;
                                              broken.version = "two";
                                              return settings::build_app_settings(broken);
                                            })),
              ::testing::ExitedWithCode(SETTINGS_FAILURE_STATUS),
              "^the compiled settings failed while they were being created: invalid package version: .*\n$");
}

}  // namespace
}  // namespace quillmar::app
