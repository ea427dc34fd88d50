/*
 * Tests how a log record becomes one line of text and how it is described. A line is
 * "[date][time][target][LEVEL] message", with the date and time in UTC and cut to whole seconds.
 * Control characters in the target and the message are escaped so that a record can never span two
 * lines. bytes() is text() with a line feed added. describe_record quotes and escapes every field,
 * file, line and key-values included. On POSIX, the TZ overrides show that the local time zone
 * changes neither the hour nor the date.
 */
#include <time.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "logging/line_formatter.h"
#include "logging/log.h"

namespace quillmar::logging {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// 2024-03-07 14:02:09.750 UTC; the fraction must not show.
const system_clock::time_point INSTANT = sys_days{2024y / March / 7} + 14h + 2min + 9s + 750ms;

// Builds a record with no file, no line and no key-values, the fields that the formatted line
// leaves out anyway.
LogRecord record(Level level, std::string target, std::string message) {
  return LogRecord{level, std::move(target), std::move(message), std::nullopt, std::nullopt, {}};
}

struct FormatCase {
  const char* name;
  LogRecord record;
  system_clock::time_point when;
  const char* expected;
};

class LineFormatTest : public testing::TestWithParam<FormatCase> {};

// bytes() must equal text() plus exactly one "\n", the only line feed that the line may hold.
TEST_P(LineFormatTest, FormatsOneLineWithLineFeed) {
  const FormatCase& c = GetParam();
  LogLine line = format_log_line(c.record, c.when);
  EXPECT_EQ(line.bytes(), std::string(c.expected) + "\n");
  EXPECT_EQ(line.text(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Records, LineFormatTest,
    testing::Values(
        FormatCase{"Error", record(Level::Error, "webview", "page ready"), INSTANT,
                   "[2024-03-07][14:02:09][webview][ERROR] page ready"},
        FormatCase{"Warn", record(Level::Warn, "webview", "page ready"), INSTANT,
                   "[2024-03-07][14:02:09][webview][WARN] page ready"},
        FormatCase{"Info", record(Level::Info, "webview", "page ready"), INSTANT,
                   "[2024-03-07][14:02:09][webview][INFO] page ready"},
        FormatCase{"Debug", record(Level::Debug, "quillmar::process", "Creating sidecar /opt/q/lan-server"),
                   INSTANT, "[2024-03-07][14:02:09][quillmar::process][DEBUG] Creating sidecar /opt/q/lan-server"},
        FormatCase{"Trace", record(Level::Trace, "webview", "page ready"), INSTANT,
                   "[2024-03-07][14:02:09][webview][TRACE] page ready"},
        FormatCase{"TargetWithLocation", record(Level::Info, "webview:app.js", "clicked"), INSTANT,
                   "[2024-03-07][14:02:09][webview:app.js][INFO] clicked"},
        FormatCase{"FileLineAndKeyValuesNotPrinted",
                   LogRecord{Level::Info, "webview", "m", "app.js", 12, {{"user", "ann"}}}, INSTANT,
                   "[2024-03-07][14:02:09][webview][INFO] m"},
        FormatCase{"MessageBracketsAsIsEscapeCodesEscaped", record(Level::Info, "t", "a [b] \x1b[31mred\x1b[0m"), INSTANT,
                   R"([2024-03-07][14:02:09][t][INFO] a [b] \u{1b}[31mred\u{1b}[0m)"},
        // A holder's name with a line feed in it would otherwise start a forged record.
        FormatCase{"LineFeedInMessageStaysOnTheLine",
                   record(Level::Error, "quillmar::server", "in use by FAK\n[x][ERROR] FAKE (process 7)"), INSTANT,
                   R"([2024-03-07][14:02:09][quillmar::server][ERROR] in use by FAK\n[x][ERROR] FAKE (process 7))"},
        FormatCase{"CarriageReturnTabAndDeleteEscaped", record(Level::Info, "t", "a\rb\tc\x7f"), INSTANT,
                   R"([2024-03-07][14:02:09][t][INFO] a\rb\tc\u{7f})"},
        FormatCase{"ControlCharactersInTargetEscaped", record(Level::Info, "glib\nx", "m"), INSTANT,
                   R"([2024-03-07][14:02:09][glib\nx][INFO] m)"},
        FormatCase{"QuoteBackslashAndUtf8AsIs", record(Level::Info, "t", "C:\\a \"q\" \xc3\xa9"), INSTANT,
                   "[2024-03-07][14:02:09][t][INFO] C:\\a \"q\" \xc3\xa9"},
        FormatCase{"EmptyTargetAndMessage", record(Level::Info, "", ""), INSTANT, "[2024-03-07][14:02:09][][INFO] "},
        FormatCase{"Midnight", record(Level::Info, "t", "m"), sys_days{2000y / January / 1}, "[2000-01-01][00:00:00][t][INFO] m"},
        FormatCase{"LastSecondOfDay", record(Level::Info, "t", "m"),
                   sys_days{1999y / December / 31} + 23h + 59min + 59s + 999ms, "[1999-12-31][23:59:59][t][INFO] m"},
        FormatCase{"EarliestYearTheClockHolds", record(Level::Info, "t", "m"), sys_days{1678y / September / 30} + 4h + 5min + 6s,
                   "[1678-09-30][04:05:06][t][INFO] m"},
        FormatCase{"LeapDay", record(Level::Info, "t", "m"), sys_days{2024y / February / 29} + 12h,
                   "[2024-02-29][12:00:00][t][INFO] m"},
        FormatCase{"BeforeTheEpoch", record(Level::Info, "t", "m"), sys_days{1969y / July / 20} + 20h + 17min,
                   "[1969-07-20][20:17:00][t][INFO] m"}),
    [](const testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

#ifndef _WIN32  // POSIX TZ rules; the Windows C runtime reads TZ differently
// Restores the process's TZ when the test ends, whatever happens inside it.
class TimeZoneOverride {
 public:
  // The old TZ is saved before it is overwritten; tzset makes the C library read the new zone.
  explicit TimeZoneOverride(const char* zone) {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  // Puts back the saved zone, or removes TZ if there was none, and calls tzset again so later
  // tests see the old zone.
  ~TimeZoneOverride() {
    if (saved_) {
      ::setenv("TZ", saved_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  // Empty when TZ was unset, which differs from TZ being set to an empty string.
  std::optional<std::string> saved_;
};

TEST(LineFormatTimeZone, EastOfGreenwichTheLineHourIsBehindTheWallClock) {
  // In POSIX TZ syntax the offset sign is inverted, so "JST-9" is UTC+9: 14:02 UTC is 23:02 local
  // time.
  TimeZoneOverride zone("JST-9");  // nine hours east, no tz database needed
  const time_t seconds = system_clock::to_time_t(INSTANT);
  struct tm wall {};
  ASSERT_NE(::localtime_r(&seconds, &wall), nullptr);
  // This guards the test: if the override had not taken effect, the UTC check below would prove
  // nothing.
  ASSERT_EQ(wall.tm_hour, 23) << "the zone override did not take effect";

  EXPECT_EQ(format_log_line(record(Level::Info, "webview", "x"), INSTANT).text(),
            "[2024-03-07][14:02:09][webview][INFO] x");
}

TEST(LineFormatTimeZone, DateIsUtcEvenWhenTheLocalDateDiffers) {
  // "NZST-12" is UTC+12, so 20:00 UTC on 7 March is 08:00 on 8 March local time, yet the line must
  // still show 2024-03-07.
  TimeZoneOverride zone("NZST-12");
  const auto when = sys_days{2024y / March / 7} + 20h;
  const time_t seconds = system_clock::to_time_t(when);
  struct tm wall {};
  ASSERT_NE(::localtime_r(&seconds, &wall), nullptr);
  ASSERT_EQ(wall.tm_mday, 8) << "the zone override did not take effect";

  EXPECT_EQ(format_log_line(record(Level::Info, "t", "m"), when).text(),
            "[2024-03-07][20:00:00][t][INFO] m");
}
#endif

// Level names are not padded: WARN and INFO keep their four letters.
TEST(LevelName, FourLettersForWarnAndInfoFiveForTheRest) {
  EXPECT_EQ(level_name(Level::Error), "ERROR");
  EXPECT_EQ(level_name(Level::Warn), "WARN");
  EXPECT_EQ(level_name(Level::Info), "INFO");
  EXPECT_EQ(level_name(Level::Debug), "DEBUG");
  EXPECT_EQ(level_name(Level::Trace), "TRACE");
}

struct DescribeCase {
  const char* name;
  LogRecord record;
  const char* expected;
};

class DescribeRecordTest : public testing::TestWithParam<DescribeCase> {};

TEST_P(DescribeRecordTest, DescribesEveryField) { EXPECT_EQ(describe_record(GetParam().record), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Records, DescribeRecordTest,
    testing::Values(
        DescribeCase{"Plain", record(Level::Warn, "webview", "ready"),
                     R"(LogRecord { level: WARN, target: "webview", message: "ready", file: none, line: none, key_values: {} })"},
        DescribeCase{"AllFields", LogRecord{Level::Debug, "webview:app.js", "m", "src/app.js", 42, {{"a", "1"}, {"b", "2"}}},
                     R"(LogRecord { level: DEBUG, target: "webview:app.js", message: "m", file: "src/app.js", line: 42, key_values: {"a": "1", "b": "2"} })"},
        DescribeCase{"Escapes", record(Level::Error, "t", "say \"hi\"\\\n\t\x01"),
                     R"(LogRecord { level: ERROR, target: "t", message: "say \"hi\"\\\n\t\u{01}", file: none, line: none, key_values: {} })"}),
    [](const testing::TestParamInfo<DescribeCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quillmar::logging
