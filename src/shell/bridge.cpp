#include "shell/bridge.h"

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

}  // namespace

Result<nlohmann::json> decode_args(std::string_view command, std::string_view text) {
  if (text.size() > MAX_REQUEST_BYTES) {
    return make_error("invalid request: larger than " + std::to_string(MAX_REQUEST_BYTES) + " bytes");
  }
  if (text.empty()) return nlohmann::json::object();
  if (!nesting_within(text, MAX_REQUEST_DEPTH)) {
    return make_error("invalid request: nested deeper than " + std::to_string(MAX_REQUEST_DEPTH) + " levels");
  }
  auto parsed = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return make_error("invalid request: not JSON");
  if (parsed.is_null()) return nlohmann::json::object();
  if (!parsed.is_object()) return make_error("invalid args for command " + std::string(command) + ": expected an object");
  return parsed;
}

bool Bridge::key_matches(std::string_view key) const {
  // Constant time in the key's length, so the comparison tells nothing about how much matched.
  if (key.size() != key_.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < key.size(); ++i) difference |= static_cast<unsigned char>(key[i] ^ key_[i]);
  return difference == 0;
}

std::optional<PageAnswer> Bridge::handle(const PageRequest& request, const DispatchEnv& env) const {
  if (!key_matches(request.key)) return std::nullopt;

  const std::string& name = request.command;
  if (name.empty()) return reject("invalid request: \"cmd\" must be a non-empty string");
  auto origin = settings::classify_origin(request.origin, settings_);
  auto allowed = [&] {
    return settings_.permissions->resolve_access(name, request.window_label, request.webview_label, origin).has_value();
  };

  auto dot = name.find('.');
  if (dot == std::string::npos) {
    // A command of the application itself; the application defines none.
    if (settings_.permissions->own_commands_checked() && !allowed()) return reject("Command " + name + " not allowed by ACL");
    return reject("Command " + name + " not found");
  }
  if (!allowed()) return reject("Command " + name + " not allowed by ACL");

  const std::string facility_name = name.substr(0, dot);
  const std::string operation = name.substr(dot + 1);
  Facility* facility = env.find_facility(facility_name);
  if (facility == nullptr) return reject("plugin " + facility_name + " not found");

  auto args = decode_args(name, request.args);
  if (!args) return reject(args.error().message);
  bool handled = true;
  CommandResult result = env.invoke(*facility, operation, *args, handled);
  if (!handled) return reject("Command " + name + " not found");
  if (!result) return reject(result.error().message);
  return PageAnswer{true, result->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
}

}  // namespace quillmar::shell
