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

Result<DecodedRequest> decode_request(std::string_view payload) {
  if (payload.size() > MAX_REQUEST_BYTES) {
    return make_error("invalid request: larger than " + std::to_string(MAX_REQUEST_BYTES) + " bytes");
  }
  if (!nesting_within(payload, MAX_REQUEST_DEPTH)) {
    return make_error("invalid request: nested deeper than " + std::to_string(MAX_REQUEST_DEPTH) + " levels");
  }
  auto parsed = nlohmann::json::parse(payload, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return make_error("invalid request: not JSON");
  if (!parsed.is_object()) return make_error("invalid request: expected an object");
  auto cmd = parsed.find("cmd");
  if (cmd == parsed.end() || !cmd->is_string() || cmd->get_ref<const std::string&>().empty()) {
    return make_error("invalid request: \"cmd\" must be a non-empty string");
  }
  DecodedRequest request{cmd->get<std::string>(), nlohmann::json::object()};
  if (auto args = parsed.find("args"); args != parsed.end() && !args->is_null()) {
    if (!args->is_object()) return make_error("invalid args for command " + request.command + ": expected an object");
    request.args = std::move(*args);
  }
  return request;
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

  auto decoded = decode_request(request.payload);
  if (!decoded) return reject(decoded.error().message);
  const std::string& name = decoded->command;

  auto dot = name.find('.');
  if (dot == std::string::npos) {
    // A command of the application itself; the application defines none.
    if (settings_.permissions->own_commands_checked()) {
      auto origin = settings::classify_origin(request.frame_uri, settings_);
      if (!settings_.permissions->resolve_access(name, request.window_label, request.webview_label, origin)) {
        return reject("Command " + name + " not allowed by ACL");
      }
    }
    return reject("Command " + name + " not found");
  }

  auto origin = settings::classify_origin(request.frame_uri, settings_);
  if (!settings_.permissions->resolve_access(name, request.window_label, request.webview_label, origin)) {
    return reject("Command " + name + " not allowed by ACL");
  }

  const std::string facility_name = name.substr(0, dot);
  const std::string operation = name.substr(dot + 1);
  Facility* facility = env.find_facility(facility_name);
  if (facility == nullptr) return reject("plugin " + facility_name + " not found");

  bool handled = true;
  CommandResult result = env.invoke(*facility, operation, decoded->args, handled);
  if (!handled) return reject("Command " + name + " not found");
  if (!result) return reject(result.error().message);
  return PageAnswer{true, result->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
}

}  // namespace quillmar::shell
