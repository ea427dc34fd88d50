/*
 * Tests the facility that turns a page's "log" calls into log records. The fixture builds it with
 * two callbacks in place of the real set-up and logger: one records each set-up as
 * "identifier|package name", the other collects every emitted record. The tests call operations by
 * name through PageCaller and check the level mapping, the target, the optional fields and the
 * exact refusal texts. On POSIX, two death tests run the real set-up in a fresh child process,
 * because it installs a process-wide logger and redirects XDG_DATA_HOME and standard output.
 */
#include <stdlib.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fake_backend.h"
#include "logging/log.h"
#include "app/facilities/log_facility.h"
#include "settings/app_settings.h"
#include "shell/facility.h"

namespace quillmar::logging {
namespace {

namespace fs = std::filesystem;
using app::LogFacilityEnv;
using app::make_log_facility;
using app::record_from_page_args;
using nlohmann::json;

// The facility with its set-up and its logger replaced by recorders.
class LogFacilityTest : public ::testing::Test {
 protected:
  // The lambdas reach set_up_calls_ and emitted_ through this, so each test sees only its own
  // calls and records.
  std::unique_ptr<shell::Facility> facility_ =
      make_log_facility(LogFacilityEnv{[this](const settings::AppSettings& s) -> Result<void> {
                                         // Records which identifier and package name reached the
                                         // set-up, and one entry per call, so a test can see how
                                         // often it ran.
                                         set_up_calls_.push_back(s.identifier + "|" + s.package.name);
                                         // Succeeding here lets initialize pass without touching
                                         // the process-wide logger.
                                         return ok();
                                       },
                                       [this](const LogRecord& record) { emitted_.push_back(record); }});
  std::vector<std::string> set_up_calls_;
  std::vector<LogRecord> emitted_;
  quillmar::testing::PageCaller caller_;
};

TEST_F(LogFacilityTest, IsNamedLogAndSetsUpFromTheApplicationSettings) {
  EXPECT_EQ(facility_->name(), "log");
  settings::AppSettings app;
  app.identifier = "com.qe.quillmar";
  app.package.name = "Quillmar";
  shell::FacilityContext context(app);
  ASSERT_TRUE(facility_->initialize(context));
  // Exactly one entry: initialize ran the set-up once, with the settings from the context.
  EXPECT_EQ(set_up_calls_, std::vector<std::string>{"com.qe.quillmar|Quillmar"});
}

TEST_F(LogFacilityTest, OnlyTheLogOperationExists) {
  // An operation other than "log" gives no value at all, even with arguments that "log" would
  // accept, and emits nothing.
  EXPECT_FALSE(caller_.call(*facility_, "write", json{{"level", 3}, {"message", "m"}}).has_value());
  EXPECT_TRUE(emitted_.empty());
}

struct LevelCase {
  int page_level;
  Level level;
};

class LogFacilityLevelTest : public LogFacilityTest, public ::testing::WithParamInterface<LevelCase> {};

// A page level of 1 gives Trace, 2 Debug and so on up to 5 for Error; the call answers JSON null
// and emits exactly one record.
TEST_P(LogFacilityLevelTest, PageLevelsCountUpFromTrace) {
  auto result = caller_.call(*facility_, "log", json{{"level", GetParam().page_level}, {"message", "hello"}});
  ASSERT_TRUE(result.has_value());
  // The outer value says that the operation exists, and the inner one says whether it succeeded;
  // on failure the refusal text is printed.
  ASSERT_TRUE(*result) << result->error().message;
  EXPECT_EQ(result->value(), json(nullptr));
  ASSERT_EQ(emitted_.size(), 1u);
  EXPECT_EQ(emitted_[0].level, GetParam().level);
  EXPECT_EQ(emitted_[0].message, "hello");
}

INSTANTIATE_TEST_SUITE_P(Levels, LogFacilityLevelTest,
                         ::testing::Values(LevelCase{1, Level::Trace}, LevelCase{2, Level::Debug}, LevelCase{3, Level::Info},
                                         LevelCase{4, Level::Warn}, LevelCase{5, Level::Error}),
                         [](const ::testing::TestParamInfo<LevelCase>& info) {
                           // The test names come from level_name, so the case for page level 3 is
                           // named INFO.
                           return std::string(level_name(info.param.level));
                         });

TEST_F(LogFacilityTest, WithoutLocationTheTargetIsWebviewAndOptionalFieldsAreEmpty) {
  ASSERT_TRUE(*caller_.call(*facility_, "log", json{{"level", 3}, {"message", "m"}}));
  ASSERT_EQ(emitted_.size(), 1u);
  // With no location, the target is plain "webview".
  EXPECT_EQ(emitted_[0].target, "webview");
  EXPECT_EQ(emitted_[0].file, std::nullopt);
  EXPECT_EQ(emitted_[0].line, std::nullopt);
  EXPECT_TRUE(emitted_[0].key_values.empty());
}

TEST_F(LogFacilityTest, LocationFileLineAndKeyValuesReachTheRecord) {
  json args = {{"level", 4},
               {"message", "clicked"},
               {"location", "app.js"},
               {"file", "src/app.js"},
               {"line", 4294967295u},
               {"keyValues", {{"user", "ann"}, {"id", "7"}}}};
  ASSERT_TRUE(*caller_.call(*facility_, "log", args));
  ASSERT_EQ(emitted_.size(), 1u);
  const LogRecord& r = emitted_[0];
  EXPECT_EQ(r.level, Level::Warn);
  EXPECT_EQ(r.target, "webview:app.js");
  EXPECT_EQ(r.message, "clicked");
  EXPECT_EQ(r.file, "src/app.js");
  EXPECT_EQ(r.line, 4294967295u);
  EXPECT_EQ(r.key_values, (std::map<std::string, std::string>{{"user", "ann"}, {"id", "7"}}));
}

// A null in any optional field counts the same as leaving the field out.
TEST_F(LogFacilityTest, NullOptionalFieldsCountAsAbsent) {
  json args = {{"level", 2}, {"message", "m"}, {"location", nullptr}, {"file", nullptr}, {"line", nullptr},
               {"keyValues", nullptr}};
  ASSERT_TRUE(*caller_.call(*facility_, "log", args));
  ASSERT_EQ(emitted_.size(), 1u);
  EXPECT_EQ(emitted_[0].target, "webview");
  EXPECT_EQ(emitted_[0].file, std::nullopt);
  EXPECT_EQ(emitted_[0].line, std::nullopt);
}

struct RefusalCase {
  const char* name;
  json args;
  const char* error;
};

class LogFacilityRefusalTest : public LogFacilityTest, public ::testing::WithParamInterface<RefusalCase> {};

// The operation exists, so a value comes back, but it holds the exact refusal text, and no record
// reaches the logger.
TEST_P(LogFacilityRefusalTest, RefusesWithAClearTextAndLogsNothing) {
  auto result = caller_.call(*facility_, "log", GetParam().args);
  ASSERT_TRUE(result.has_value());
  ASSERT_FALSE(*result);
  EXPECT_EQ(result->error().message, GetParam().error);
  EXPECT_TRUE(emitted_.empty());
}

// Traced from the cases: a level that is an integer but outside 1..5 gives "invalid value: N,
// expected one of: 1, 2, 3, 4, 5" with no command prefix, while a missing field or a wrong type
// carries "invalid args for command log:". The line field must lie within 0..4294967295, so
// 4294967296 is refused. A bad entry in keyValues is named by its key, for example `keyValues.b`.
INSTANTIATE_TEST_SUITE_P(
    Args, LogFacilityRefusalTest,
    ::testing::Values(
        RefusalCase{"LevelZero", {{"level", 0}, {"message", "m"}}, "invalid value: 0, expected one of: 1, 2, 3, 4, 5"},
        RefusalCase{"LevelSix", {{"level", 6}, {"message", "m"}}, "invalid value: 6, expected one of: 1, 2, 3, 4, 5"},
        RefusalCase{"LevelNegative", {{"level", -1}, {"message", "m"}}, "invalid value: -1, expected one of: 1, 2, 3, 4, 5"},
        RefusalCase{"LevelHuge", {{"level", 18446744073709551615u}, {"message", "m"}},
                    "invalid value: 18446744073709551615, expected one of: 1, 2, 3, 4, 5"},
        RefusalCase{"LevelMissing", {{"message", "m"}}, "invalid args for command log: missing field `level`"},
        RefusalCase{"LevelText", {{"level", "3"}, {"message", "m"}},
                    "invalid args for command log: invalid type for `level`: expected an integer, found string"},
        RefusalCase{"LevelFraction", {{"level", 2.5}, {"message", "m"}},
                    "invalid args for command log: invalid type for `level`: expected an integer, found number"},
        RefusalCase{"MessageMissing", {{"level", 3}}, "invalid args for command log: missing field `message`"},
        RefusalCase{"MessageNull", {{"level", 3}, {"message", nullptr}},
                    "invalid args for command log: invalid type for `message`: expected a string, found null"},
        RefusalCase{"MessageNumber", {{"level", 3}, {"message", 5}},
                    "invalid args for command log: invalid type for `message`: expected a string, found number"},
        RefusalCase{"LocationNumber", {{"level", 3}, {"message", "m"}, {"location", 1}},
                    "invalid args for command log: invalid type for `location`: expected a string, found number"},
        RefusalCase{"FileObject", {{"level", 3}, {"message", "m"}, {"file", json::object()}},
                    "invalid args for command log: invalid type for `file`: expected a string, found object"},
        RefusalCase{"LineNegative", {{"level", 3}, {"message", "m"}, {"line", -1}},
                    "invalid args for command log: invalid value for `line`: -1, expected an integer from 0 to 4294967295"},
        RefusalCase{"LineTooLarge", {{"level", 3}, {"message", "m"}, {"line", 4294967296u}},
                    "invalid args for command log: invalid value for `line`: 4294967296, expected an integer from 0 to "
                    "4294967295"},
        RefusalCase{"LineText", {{"level", 3}, {"message", "m"}, {"line", "12"}},
                    "invalid args for command log: invalid type for `line`: expected an unsigned 32-bit integer, found "
                    "string"},
        RefusalCase{"KeyValuesArray", {{"level", 3}, {"message", "m"}, {"keyValues", json::array({"a"})}},
                    "invalid args for command log: invalid type for `keyValues`: expected an object of strings, found "
                    "array"},
        RefusalCase{"KeyValueNumber", {{"level", 3}, {"message", "m"}, {"keyValues", {{"a", "x"}, {"b", 2}}}},
                    "invalid args for command log: invalid type for `keyValues.b`: expected a string, found number"},
        RefusalCase{"ArgsNotAnObject", json::array({3, "m"}),
                    "invalid args for command log: expected an object, found array"}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// ---- The real facility and the process-wide logger, in a child process of their own ------------
// POSIX: the data folder comes from XDG_DATA_HOME, and standard output is redirected by descriptor.
#ifndef _WIN32

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// Runs in the child process. It returns 0 only when every step passes, and otherwise returns a
// distinct code from 10 to 16 that names the failing step. On success it prints the second
// set-up's error for the parent to match.
int set_up_the_real_facility_twice() {
  // mkdtemp replaces the trailing XXXXXX in place, so the buffer must be writable and must end
  // with those six characters.
  std::string folder = (fs::temp_directory_path() / "quillmar-log-facility-XXXXXX").string();
  if (::mkdtemp(folder.data()) == nullptr) return 10;
  // Removes the temporary folder on every return path; removal errors are ignored.
  struct RemoveAtEnd {
    std::string path;
    ~RemoveAtEnd() {
      std::error_code ignored;
      fs::remove_all(path, ignored);
    }
  } cleanup{folder};
  ::setenv("XDG_DATA_HOME", folder.c_str(), 1);
  // The lines also go to standard output; keep them out of the test's own output.
  std::fflush(stdout);
  // Standard output is flushed first so that earlier output isn't lost; then descriptor 1 points
  // at /dev/null, which hides the log's copy of each line.
  int null_fd = ::open("/dev/null", O_WRONLY);
  ::dup2(null_fd, STDOUT_FILENO);
  ::close(null_fd);

  settings::AppSettings app;
  app.identifier = "com.qe.quillmar";
  app.package.name = "Quillmar";
  shell::FacilityContext context(app);

  if (enabled(Level::Error)) return 11;  // nothing passes before a logger is installed
  auto facility = make_log_facility();
  if (auto first = facility->initialize(context); !first) {
    std::fprintf(stderr, "first set-up failed: %s", first.error().message.c_str());
    return 12;
  }
  // Once the logger is installed, even Trace passes, so every level reaches the file.
  if (!enabled(Level::Trace)) return 13;

  log(Level::Debug, "quillmar::process", "Creating sidecar /opt/quillmar/lan-server");
  quillmar::testing::PageCaller caller;
  auto page = caller.call(*facility, "log", json{{"level", 1}, {"message", "from the page"}, {"location", "app.js"}});
  if (!page || !*page) return 14;

  // The file lies at <XDG_DATA_HOME>/<identifier>/logs/<package name>.log.
  const std::string content = read_file(folder + "/com.qe.quillmar/logs/Quillmar.log");
  // The search starts at the "]" that closes the time, because the date and the time differ from
  // run to run.
  if (content.find("][quillmar::process][DEBUG] Creating sidecar /opt/quillmar/lan-server\n") == std::string::npos ||
      content.find("][webview:app.js][TRACE] from the page\n") == std::string::npos) {
    std::fprintf(stderr, "log file: %s", content.c_str());
    return 15;
  }

  // A second facility must fail to install because the process already has a logger. Its message
  // is printed with no line feed, so the anchored pattern matches it exactly.
  auto second = make_log_facility()->initialize(context);
  if (second) return 16;
  std::fprintf(stderr, "second set-up: %s", second.error().message.c_str());
  return 0;
}

TEST(LogFacilityDeathTest, RealSetUpLogsToTheDataFolderAndASecondInstallFails) {
  // The child starts afresh instead of forking a process that may have other threads running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // std::exit hands the child's return code to the parent, and the pattern is matched against the
  // child's standard error.
  EXPECT_EXIT(std::exit(set_up_the_real_facility_twice()), ::testing::ExitedWithCode(0),
              "^second set-up: logging facility: a process-wide logger is already installed$");
}

TEST(LogFacilityDeathTest, LogFolderThatCantBeCreatedFailsTheSetUp) {
  // The child starts afresh instead of forking a process that may have other threads running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto run = [] {
    settings::AppSettings app;
    app.identifier = "com.qe.quillmar";
    app.package.name = "Quillmar";
    shell::FacilityContext context(app);
    std::string root = (fs::temp_directory_path() / "quillmar-log-nofolder-XXXXXX").string();
    if (::mkdtemp(root.data()) == nullptr) return 10;
    // A data home that is a plain file: the log folder can't be created beneath it.
    const std::string blocker = root + "/blocker";
    // The temporary stream writes "x" and closes at the end of the statement, so the plain file
    // exists before the set-up runs.
    std::ofstream(blocker) << "x";
    ::setenv("XDG_DATA_HOME", blocker.c_str(), 1);
    auto result = make_log_facility()->initialize(context);
    std::error_code ignored;
    // The folder is removed before the result is checked, so both outcomes clean up after
    // themselves.
    fs::remove_all(root, ignored);
    if (result) return 11;
    std::fprintf(stderr, "%s", result.error().message.c_str());
    return 0;
  };
  // The ".*" absorbs the temporary folder's varying path; error 20 is ENOTDIR, which comes from
  // creating a folder beneath a plain file.
  EXPECT_EXIT(std::exit(run()), ::testing::ExitedWithCode(0),
              "^logging facility: can't create the log folder .*/blocker/com.qe.quillmar/logs: Not a directory \\(os "
              "error 20\\)$");
}
#endif

}  // namespace
}  // namespace quillmar::logging
