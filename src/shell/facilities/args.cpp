#include "shell/facilities/args.h"

#include "shell/invoke_context.h"

namespace quillmar::shell {

const nlohmann::json* Args::find(std::string_view key) const {
  auto it = args_.find(key);
  if (it == args_.end() || it->is_null()) return nullptr;
  return &*it;
}

Error Args::error(std::string_view what) const {
  return make_error("invalid args for command " + operation_ + ": " + std::string(what));
}

Result<std::string> Args::string(std::string_view key) const {
  const auto* value = find(key);
  if (value == nullptr) return error("missing required key " + std::string(key));
  if (!value->is_string()) return error(std::string(key) + " must be a string");
  return value->get<std::string>();
}

Result<std::optional<std::string>> Args::optional_string(std::string_view key) const {
  const auto* value = find(key);
  if (value == nullptr) return std::optional<std::string>();
  if (!value->is_string()) return error(std::string(key) + " must be a string");
  return std::optional<std::string>(value->get<std::string>());
}

Result<std::uint64_t> Args::unsigned_integer(std::string_view key) const {
  const auto* value = find(key);
  if (value == nullptr) return error("missing required key " + std::string(key));
  if (!value->is_number_unsigned()) return error(std::string(key) + " must be a non-negative integer");
  return value->get<std::uint64_t>();
}

Result<std::optional<std::uint64_t>> Args::optional_unsigned(std::string_view key) const {
  if (find(key) == nullptr) return std::optional<std::uint64_t>();
  auto value = unsigned_integer(key);
  if (!value) return value.error();
  return std::optional<std::uint64_t>(*value);
}

Result<std::int64_t> Args::integer(std::string_view key) const {
  const auto* value = find(key);
  if (value == nullptr) return error("missing required key " + std::string(key));
  if (!value->is_number_integer()) return error(std::string(key) + " must be an integer");
  return value->get<std::int64_t>();
}

Result<bool> Args::boolean(std::string_view key) const {
  const auto* value = find(key);
  if (value == nullptr) return error("missing required key " + std::string(key));
  if (!value->is_boolean()) return error(std::string(key) + " must be true or false");
  return value->get<bool>();
}

nlohmann::json Args::value(std::string_view key) const {
  const auto* value = find(key);
  return value == nullptr ? nlohmann::json() : *value;
}

Result<Window> labelled_window(const Args& args, InvokeContext& context, std::string_view what) {
  auto label = args.optional_string("label");
  if (!label) return label.error();
  std::optional<Window> window = *label ? context.app().get_window(**label) : context.window();
  if (!window || window->native() == nullptr) {
    return make_error(std::string(what) + " not found: " + label->value_or(context.window().label()));
  }
  return *window;
}

}  // namespace quillmar::shell
