// GLib's log messages reach the launcher's log as records: the domain as the target, the level
// mapped, and what GLib's own writer would drop dropped.
#include <gtest/gtest.h>
#include <glib.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "backend/gtk/gtk_log_routing.h"
#include "logging/log.h"

namespace quillmar::backend::gtk {
namespace {

using logging::Level;

struct Capture final : logging::Logger {
  std::mutex mutex;
  std::vector<std::string> records;  // "<level> <target>: <message>"
  void log(const logging::LogRecord& record) override {
    std::lock_guard lock(mutex);
    records.push_back(std::string(logging::level_name(record.level)) + " " + record.target + ": " + record.message);
  }
};

TEST(GlibLogRouting, GlibMessagesBecomeRecordsOfTheLaunchersLog) {
  unsetenv("G_MESSAGES_DEBUG");
  route_glib_messages_to_log();
  g_log("Quillmar-Test", G_LOG_LEVEL_MESSAGE, "before the logger: GLib's own writer has it");
  auto capture = std::make_unique<Capture>();
  Capture* seen = capture.get();
  ASSERT_TRUE(logging::install_logger(std::move(capture)).ok());
  logging::set_max_level(Level::Trace);
  route_glib_messages_to_log();
  route_glib_messages_to_log();  // a second call changes nothing

  g_log("Quillmar-Test", G_LOG_LEVEL_WARNING, "a warning %d", 1);
  g_log("Quillmar-Test", G_LOG_LEVEL_CRITICAL, "a critical");
  g_log("Quillmar-Test", G_LOG_LEVEL_MESSAGE, "a message");
  g_log("Quillmar-Test", G_LOG_LEVEL_INFO, "an info, dropped as GLib drops it");
  g_log("Quillmar-Test", G_LOG_LEVEL_DEBUG, "a debug, dropped as GLib drops it");
  g_log(nullptr, G_LOG_LEVEL_WARNING, "without a domain");

  std::lock_guard lock(seen->mutex);
  EXPECT_EQ(seen->records, (std::vector<std::string>{"WARN Quillmar-Test: a warning 1", "ERROR Quillmar-Test: a critical",
                                                     "INFO Quillmar-Test: a message", "WARN glib: without a domain"}));
}

TEST(GlibLogRouting, LevelsMapOntoTheLaunchers) {
  EXPECT_EQ(launcher_level(G_LOG_LEVEL_ERROR), Level::Error);
  EXPECT_EQ(launcher_level(G_LOG_LEVEL_CRITICAL), Level::Error);
  EXPECT_EQ(launcher_level(GLogLevelFlags(G_LOG_LEVEL_WARNING | G_LOG_FLAG_FATAL)), Level::Warn);
  EXPECT_EQ(launcher_level(G_LOG_LEVEL_MESSAGE), Level::Info);
  EXPECT_EQ(launcher_level(G_LOG_LEVEL_INFO), Level::Info);
  EXPECT_EQ(launcher_level(G_LOG_LEVEL_DEBUG), Level::Debug);
  EXPECT_EQ(launcher_level(G_LOG_FLAG_RECURSION), std::nullopt);
}

}  // namespace
}  // namespace quillmar::backend::gtk
