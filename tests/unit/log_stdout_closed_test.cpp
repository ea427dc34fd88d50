// A process started without a console has no standard output. Closing the descriptor would
// disturb every other test, so each case runs in a child process of its own.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "logging/line_formatter.h"
#include "logging/log_setup.h"
#include "logging/log_target.h"
#include "platform/log_env.h"

namespace quillmar::logging {
namespace {

namespace fs = std::filesystem;

// Child side: everything it creates it removes before it reports.
int log_with_stdout_closed() {
  std::string folder = (fs::temp_directory_path() / "quillmar-stdout-closed-XXXXXX").string();
  if (::mkdtemp(folder.data()) == nullptr) return 10;
  struct RemoveAtEnd {
    std::string path;
    ~RemoveAtEnd() {
      std::error_code ignored;
      fs::remove_all(path, ignored);
    }
  } cleanup{folder};

  auto logger = build_logger(LogSettings{}, "com.qe.quillmar", "Quillmar",
                             [&]() -> Result<std::string> { return folder; }, platform::system_log_env());
  if (!logger) {
    std::fprintf(stderr, "set-up failed: %s", logger.error().message.c_str());
    return 11;
  }
  std::fflush(stdout);
  ::close(STDOUT_FILENO);  // the log file is open already, so no later open can take descriptor 1

  StdoutTarget stdout_target(platform::system_log_env());
  const LogLine line = format_log_line(LogRecord{Level::Info, "t", "direct", {}, {}, {}}, {});
  if (!stdout_target.write(line)) return 12;

  logger.value()->log(LogRecord{Level::Warn, "webview", "nobody sees this", {}, {}, {}});

  std::ifstream in(folder + "/com.qe.quillmar/logs/Quillmar.log");
  std::ostringstream content;
  content << in.rdbuf();
  if (content.str().find("[webview][WARN] nobody sees this\n") == std::string::npos) {
    std::fprintf(stderr, "the log file lacks the record: %s", content.str().c_str());
    return 13;
  }
  return 0;
}

TEST(LogStdoutClosedDeathTest, WritingCountsAsSuccessAndNothingIsReported) {
  // The child starts afresh instead of forking a process that may have other threads running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(log_with_stdout_closed()), testing::ExitedWithCode(0),
              testing::Matcher<const std::string&>(testing::IsEmpty()));
}

}  // namespace
}  // namespace quillmar::logging
