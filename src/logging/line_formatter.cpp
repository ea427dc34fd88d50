#include "logging/line_formatter.h"

#include <charconv>
#include <cstdint>
#include <cstdlib>

namespace quillmar::logging {
namespace {

char* put_two_digits(char* out, unsigned value) {
  out[0] = static_cast<char>('0' + value / 10);
  out[1] = static_cast<char>('0' + value % 10);
  return out + 2;
}

// Zero-padded to at least four digits; a year before 1 BC keeps its sign in front.
char* put_year(char* out, int year) {
  if (year < 0) *out++ = '-';
  char digits[12];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, std::abs(static_cast<long long>(year)));
  (void)ec;
  for (auto width = end - digits; width < 4; ++width) *out++ = '0';
  for (const char* p = digits; p != end; ++p) *out++ = *p;
  return out;
}

bool is_control(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }

// A control character as the log writes it: tab, line feed and carriage return by name, the others
// by their number.
void append_control(std::string& out, char c) {
  static constexpr char HEX[] = "0123456789abcdef";
  switch (c) {
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    case '\t': out += "\\t"; break;
    default:
      out += "\\u{";
      out += HEX[(static_cast<unsigned char>(c) >> 4) & 0xf];
      out += HEX[static_cast<unsigned char>(c) & 0xf];
      out += '}';
  }
}

// A line's text: its control characters escaped, everything else as it is. Names and messages
// come from other processes and pages; none of them may end the line or start another.
void append_line_text(std::string& out, std::string_view text) {
  for (char c : text) {
    if (is_control(c)) {
      append_control(out, c);
    } else {
      out += c;
    }
  }
}

void append_quoted(std::string& out, std::string_view text) {
  out += '"';
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default:
        if (is_control(c)) {
          append_control(out, c);
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

}  // namespace

LogLine format_log_line(const LogRecord& record, std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  const auto day = floor<days>(when);
  const year_month_day date{day};
  const hh_mm_ss<seconds> time{floor<seconds>(when - day)};

  // "[" year "-" MM "-" DD "][" hh ":" mm ":" ss "][": at most 1 + 12 + 6 + 2 + 8 + 2 bytes.
  char stamp[40];
  char* p = stamp;
  *p++ = '[';
  p = put_year(p, static_cast<int>(date.year()));
  *p++ = '-';
  p = put_two_digits(p, static_cast<unsigned>(date.month()));
  *p++ = '-';
  p = put_two_digits(p, static_cast<unsigned>(date.day()));
  *p++ = ']';
  *p++ = '[';
  p = put_two_digits(p, static_cast<unsigned>(time.hours().count()));
  *p++ = ':';
  p = put_two_digits(p, static_cast<unsigned>(time.minutes().count()));
  *p++ = ':';
  p = put_two_digits(p, static_cast<unsigned>(time.seconds().count()));
  *p++ = ']';
  *p++ = '[';

  const std::string_view level = level_name(record.level);
  std::string line;
  line.reserve(static_cast<std::size_t>(p - stamp) + record.target.size() + 2 + level.size() + 2 +
               record.message.size() + 1);
  line.append(stamp, p);
  append_line_text(line, record.target);
  line += "][";
  line += level;
  line += "] ";
  append_line_text(line, record.message);
  line += '\n';
  return LogLine(std::move(line));
}

std::string describe_record(const LogRecord& record) {
  std::string out = "LogRecord { level: ";
  out += level_name(record.level);
  out += ", target: ";
  append_quoted(out, record.target);
  out += ", message: ";
  append_quoted(out, record.message);
  out += ", file: ";
  if (record.file) {
    append_quoted(out, *record.file);
  } else {
    out += "none";
  }
  out += ", line: ";
  out += record.line ? std::to_string(*record.line) : std::string("none");
  out += ", key_values: {";
  bool first = true;
  for (const auto& [key, value] : record.key_values) {
    out += first ? "" : ", ";
    first = false;
    append_quoted(out, key);
    out += ": ";
    append_quoted(out, value);
  }
  out += "} }";
  return out;
}

}  // namespace quillmar::logging
