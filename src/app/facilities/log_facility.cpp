#include "app/facilities/log_facility.h"

#include <limits>
#include <string>

#include "logging/log_setup.h"
#include "platform/log_env.h"
#include "platform/user_folders.h"
#include "shell/facilities/args.h"

namespace quillmar::app {
namespace {

using logging::Level;
using logging::LogRecord;

using nlohmann::json;

Error args_error(std::string text) { return make_error("invalid args for command log: " + std::move(text)); }

Error type_error(std::string_view field, std::string_view expected, const json& value) {
  return args_error("invalid type for `" + std::string(field) + "`: expected " + std::string(expected) +
                    ", found " + value.type_name());
}

const json* optional_field(const json& args, const char* name) {
  auto it = args.find(name);
  if (it == args.end() || it->is_null()) return nullptr;
  return &*it;
}

// The page numbers the levels the other way round: 1 is the least severe.
Result<Level> level_from_page(const json& value) {
  if (!value.is_number_integer()) return type_error("level", "an integer", value);
  // A JSON integer is held signed or unsigned depending on how it was produced; check each kind
  // without narrowing it.
  const bool in_range = value.is_number_unsigned()
                            ? value.get<std::uint64_t>() >= 1 && value.get<std::uint64_t>() <= 5
                            : value.get<std::int64_t>() >= 1 && value.get<std::int64_t>() <= 5;
  if (!in_range) return make_error("invalid value: " + value.dump() + ", expected one of: 1, 2, 3, 4, 5");
  return static_cast<Level>(6 - value.get<std::int64_t>());
}

Result<std::optional<std::string>> optional_string(const json& args, const char* name) {
  const json* value = optional_field(args, name);
  if (value == nullptr) return std::optional<std::string>();
  if (!value->is_string()) return type_error(name, "a string", *value);
  return std::optional<std::string>(value->get<std::string>());
}

Result<std::optional<std::uint32_t>> optional_line(const json& args) {
  const json* value = optional_field(args, "line");
  if (value == nullptr) return std::optional<std::uint32_t>();
  if (!value->is_number_integer()) return type_error("line", "an unsigned 32-bit integer", *value);
  const bool in_range = value->is_number_unsigned()
                            ? value->get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max()
                            : value->get<std::int64_t>() >= 0 &&
                                  value->get<std::int64_t>() <= std::int64_t{std::numeric_limits<std::uint32_t>::max()};
  if (!in_range) {
    return args_error("invalid value for `line`: " + value->dump() + ", expected an integer from 0 to 4294967295");
  }
  return std::optional<std::uint32_t>(value->get<std::uint32_t>());
}

Result<std::map<std::string, std::string>> key_values(const json& args) {
  std::map<std::string, std::string> result;
  const json* value = optional_field(args, "keyValues");
  if (value == nullptr) return result;
  if (!value->is_object()) return type_error("keyValues", "an object of strings", *value);
  for (const auto& [key, item] : value->items()) {
    if (!item.is_string()) return type_error("keyValues." + key, "a string", item);
    result.emplace(key, item.get<std::string>());
  }
  return result;
}

class LogFacility final : public shell::Facility {
 public:
  explicit LogFacility(LogFacilityEnv env) : env_(std::move(env)) {}

  std::string_view name() const override { return "log"; }

  Result<void> initialize(shell::FacilityContext& context) override { return env_.set_up(context.settings()); }

  std::span<const shell::PageOperation> operations() const override;

 private:
  static const shell::PageOperation OPERATIONS[];

  shell::OperationResult log(const shell::Args& args) {
    auto record = record_from_page_args(args.json());
    if (!record) return record.error();
    env_.emit(record.value());
    return json(nullptr);
  }

  LogFacilityEnv env_;
};

// Not granted to the page: it may not write log records.
const shell::PageOperation LogFacility::OPERATIONS[] = {
    {"log", shell::page_handler<&LogFacility::log>},
};

std::span<const shell::PageOperation> LogFacility::operations() const { return OPERATIONS; }

}  // namespace

Result<LogRecord> record_from_page_args(const json& args) {
  if (!args.is_object()) return args_error(std::string("expected an object, found ") + args.type_name());

  auto level_it = args.find("level");
  if (level_it == args.end()) return args_error("missing field `level`");
  auto level = level_from_page(*level_it);
  if (!level) return level.error();

  auto message_it = args.find("message");
  if (message_it == args.end()) return args_error("missing field `message`");
  if (!message_it->is_string()) return type_error("message", "a string", *message_it);

  auto location = optional_string(args, "location");
  if (!location) return location.error();
  auto file = optional_string(args, "file");
  if (!file) return file.error();
  auto line = optional_line(args);
  if (!line) return line.error();
  auto extra = key_values(args);
  if (!extra) return extra.error();

  LogRecord record;
  record.level = level.value();
  record.target = location.value() ? "webview:" + *location.value() : std::string("webview");
  record.message = message_it->get<std::string>();
  record.file = std::move(file.value());
  record.line = line.value();
  record.key_values = std::move(extra.value());
  return record;
}

std::unique_ptr<shell::Facility> make_log_facility(LogFacilityEnv env) {
  return std::make_unique<LogFacility>(std::move(env));
}

std::unique_ptr<shell::Facility> make_log_facility() {
  return make_log_facility(LogFacilityEnv{
      [](const settings::AppSettings& settings) {
        return logging::set_up_logging(logging::LogSettings{}, settings.identifier, settings.package.name,
                              [] { return platform::local_app_data_folder(); }, platform::system_log_env());
      },
      [](const LogRecord& record) { logging::emit(record); },
  });
}

}  // namespace quillmar::app
