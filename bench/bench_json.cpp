// quillmar_bench_json: what bench/bridge_bench.sh reads out of JSON, read as JSON: the fixture
// server's events (one JSON object a line), its start-up record and the page's report.
//
//   quillmar_bench_json wait FILE PID SECONDS NAME=VALUE[|VALUE...]
//       Waits, while process PID runs and for SECONDS at most, for the first line of FILE whose
//       field NAME is one of the VALUEs, and prints that line. Status 1 when PID ended or the time
//       ran out first.
//   quillmar_bench_json find FILE NAME=VALUE[|VALUE...]
//       Prints every line of FILE that matches; status 1 when none does.
//   quillmar_bench_json field JSON NAME[.NAME...]
//       Prints a field of the JSON object JSON (NAME.NAME for one inside another): a string as it
//       is, a number, true, false or null as JSON writes them, an array's elements separated by
//       spaces. Status 1 when there is no such field.
//
// A field matches a VALUE when it prints as that VALUE. Lines that are no JSON (one still being
// written) never match. Wrong use: status 2.
#include <sys/types.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "harness/files.h"
#include "harness/proc.h"
#include "harness/process.h"

namespace {

namespace harness = quillmar::harness;
using nlohmann::json;

// The text `field` prints for a value.
std::string as_text(const json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (!value.is_array()) return value.dump();
  std::string text;
  for (const auto& element : value) text += (text.empty() ? "" : " ") + as_text(element);
  return text;
}

// The field at a dotted path ("ways.reply") of an object; nothing when it has none.
std::optional<json> field_of(const json& object, const std::string& path) {
  const json* at = &object;
  std::istringstream names(path);
  for (std::string name; std::getline(names, name, '.');) {
    if (!at->is_object() || !at->contains(name)) return std::nullopt;
    at = &(*at)[name];
  }
  return *at;
}

struct Match {
  std::string name;
  std::vector<std::string> values;

  bool operator()(const json& object) const {
    auto field = field_of(object, name);
    if (!field) return false;
    const std::string text = as_text(*field);
    for (const auto& value : values) {
      if (text == value) return true;
    }
    return false;
  }
};

std::optional<Match> parse_match(const std::string& text) {
  auto eq = text.find('=');
  if (eq == std::string::npos || eq == 0) return std::nullopt;
  Match match{text.substr(0, eq), {}};
  std::istringstream values(text.substr(eq + 1));
  for (std::string value; std::getline(values, value, '|');) match.values.push_back(value);
  if (text.back() == '|' || match.values.empty()) match.values.push_back("");
  return match;
}

// The lines of the file that match, as they are written there.
std::vector<std::string> matching_lines(const harness::fs::path& file, const Match& match) {
  std::vector<std::string> found;
  std::istringstream lines(harness::read_file(file));
  for (std::string line; std::getline(lines, line);) {
    auto object = json::parse(line, nullptr, false);
    if (!object.is_discarded() && match(object)) found.push_back(line);
  }
  return found;
}

int usage() {
  std::fprintf(stderr,
               "usage: quillmar_bench_json wait FILE PID SECONDS NAME=VALUE[|VALUE...]\n"
               "       quillmar_bench_json find FILE NAME=VALUE[|VALUE...]\n"
               "       quillmar_bench_json field JSON NAME[.NAME...]\n");
  return 2;
}

std::optional<long> whole_number(const std::string& text) {
  char* end = nullptr;
  long value = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || value < 0) return std::nullopt;
  return value;
}

int wait(const std::string& file, const std::string& pid_text, const std::string& seconds_text,
         const std::string& match_text) {
  auto pid = whole_number(pid_text);
  auto seconds = whole_number(seconds_text);
  auto match = parse_match(match_text);
  if (!pid || !seconds || !match) return usage();
  std::optional<std::string> found;
  harness::poll_until(std::chrono::seconds(*seconds), [&] {
    if (auto lines = matching_lines(file, *match); !lines.empty()) {
      found = lines.front();
      return true;
    }
    return !harness::process_alive(static_cast<pid_t>(*pid));
  });
  if (!found) return 1;
  std::printf("%s\n", found->c_str());
  return 0;
}

int find(const std::string& file, const std::string& match_text) {
  auto match = parse_match(match_text);
  if (!match) return usage();
  auto lines = matching_lines(file, *match);
  for (const auto& line : lines) std::printf("%s\n", line.c_str());
  return lines.empty() ? 1 : 0;
}

int field(const std::string& text, const std::string& path) {
  auto object = json::parse(text, nullptr, false);
  if (object.is_discarded()) return 1;
  auto value = field_of(object, path);
  if (!value) return 1;
  std::printf("%s\n", as_text(*value).c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 5 && args[0] == "wait") return wait(args[1], args[2], args[3], args[4]);
  if (args.size() == 3 && args[0] == "find") return find(args[1], args[2]);
  if (args.size() == 3 && args[0] == "field") return field(args[1], args[2]);
  return usage();
}
