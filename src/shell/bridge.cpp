#include "shell/bridge.h"

#include <optional>
#include <string>

namespace quillmar::shell {
namespace {

PageAnswer reject(std::string text) { return PageAnswer{false, std::move(text)}; }

// Nesting depth of a JSON text, strings skipped; the decoder refuses deep texts before building
// anything from them.
bool nesting_within(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of a "\uXXXX" escape at `at` (the backslash), or -1 when there is none there.
int escaped_unit(std::string_view text, std::size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
  int unit = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    const int digit = hex_digit(text[i]);
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

bool is_high_surrogate(int unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(int unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// JSON.stringify writes a string's lone surrogates as "\uD800"-style escapes; that is valid JSON,
// but no UTF-8 text can hold them. Each becomes "\uFFFD", the replacement character. nullopt:
// the text has none.
std::optional<std::string> without_lone_surrogates(std::string_view text) {
  std::optional<std::string> changed;
  std::size_t copied = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') continue;
    const int unit = escaped_unit(text, i);
    if (unit < 0) {
      ++i;  // another escape: its second character is not the start of one
      continue;
    }
    if (is_high_surrogate(unit) && is_low_surrogate(escaped_unit(text, i + 6))) {
      i += 11;
      continue;
    }
    if (is_high_surrogate(unit) || is_low_surrogate(unit)) {
      if (!changed) changed.emplace();
      changed->append(text.substr(copied, i - copied)).append("\\uFFFD");
      copied = i + 6;
    }
    i += 5;
  }
  if (changed) changed->append(text.substr(copied));
  return changed;
}

}  // namespace

Result<nlohmann::json> decode_args(std::string_view operation, std::string_view text) {
  if (text == "{}") return nlohmann::json::object();  // what invoke sends for no arguments
  if (text.size() > MAX_REQUEST_BYTES) {
    return make_error(request_too_large_text());
  }
  if (text.empty()) return nlohmann::json::object();
  if (!nesting_within(text, MAX_REQUEST_DEPTH)) {
    return make_error("invalid request: nested deeper than " + std::to_string(MAX_REQUEST_DEPTH) + " levels");
  }
  auto repaired = without_lone_surrogates(text);
  auto parsed = nlohmann::json::parse(repaired ? std::string_view(*repaired) : text, nullptr,
                                      /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return make_error("invalid request: not JSON");
  if (parsed.is_null()) return nlohmann::json::object();
  if (!parsed.is_object())
    return make_error("invalid args for command " + std::string(operation) + ": expected an object");
  return parsed;
}

bool keys_match(std::string_view expected, std::string_view given) {
  if (given.size() != expected.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < given.size(); ++i) difference |= static_cast<unsigned char>(given[i] ^ expected[i]);
  return difference == 0;
}

std::optional<PageAnswer> Bridge::handle(const PageRequest& request, const settings::PageOrigin& origin,
                                         const DispatchEnv& env) const {
  if (!keys_match(key_, request.key)) return std::nullopt;

  const std::string& name = request.operation;
  if (name.empty()) return reject("invalid request: \"cmd\" must be a non-empty string");
  auto dot = name.find('.');
  // A command of the application itself: it defines none and checks none of its own.
  if (dot == std::string::npos) return reject("Command " + name + " not found");
  if (!settings_.permissions->allows(name, request.window_label, origin)) {
    return reject("Command " + name + " not allowed by ACL");
  }

  const std::string facility_name = name.substr(0, dot);
  const std::string operation = name.substr(dot + 1);
  Facility* facility = env.find_facility(facility_name);
  if (facility == nullptr) return reject("plugin " + facility_name + " not found");

  if (!env.handles(*facility, operation)) return reject("Command " + name + " not found");

  auto args = decode_args(name, request.args);
  if (!args) return reject(args.error().message);
  std::optional<OperationResult> answered = env.invoke(*facility, operation, *args);
  if (!answered) return reject("Command " + name + " not found");
  OperationResult result = std::move(*answered);
  if (!result) return reject(result.error().message);
  return PageAnswer{true, result->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
}

}  // namespace quillmar::shell
