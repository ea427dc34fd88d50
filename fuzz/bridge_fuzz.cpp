// Feeds arbitrary bytes to the bridge as a page request: the first line is the sending document's
// origin, the second the full name called, the rest the argument text. Whatever arrives, the bridge must answer or stay silent without crashing,
// and a request it lets through must be one the authority grants.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "settings/app_settings.h"
#include "shell/bridge.h"

namespace {

using namespace quillmar;

class Recorder final : public shell::Facility {
 public:
  explicit Recorder(std::string name) : name_(std::move(name)) {}
  std::string_view name() const override { return name_; }
  Result<void> initialize(shell::FacilityContext&) override { return ok(); }
  // Answers without a table: the dispatcher below calls answer() directly.
  std::span<const shell::PageOperation> operations() const override { return {}; }
  std::optional<shell::OperationResult> answer(std::string_view operation, const nlohmann::json& args) {
    if (operation == "title") return shell::OperationResult(args);
    return std::nullopt;
  }

 private:
  std::string name_;
};

const settings::AppSettings& app_settings() {
  static const settings::AppSettings s = settings::build_app_settings().value();
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const shell::Bridge bridge("fuzz-key", app_settings());
  static Recorder window("window"), app("app"), shell_facility("shell");
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto next_line = [&input]() {
    auto newline = input.find('\n');
    std::string line(input.substr(0, newline == std::string_view::npos ? input.size() : newline));
    input.remove_prefix(newline == std::string_view::npos ? input.size() : newline + 1);
    return line;
  };
  std::string uri = next_line();
  std::string command = next_line();
  std::string args(input);

  std::string reached;
  shell::DispatchEnv env{
      [&](std::string_view name) -> shell::Facility* {
        if (name == "window") return &window;
        if (name == "app") return &app;
        if (name == "shell") return &shell_facility;
        return nullptr;
      },
      [](shell::Facility&, std::string_view operation) { return operation == "title"; },
      [&](shell::Facility& facility, std::string_view operation, const nlohmann::json& args) {
        reached = std::string(facility.name()) + "." + std::string(operation);
        return static_cast<Recorder&>(facility).answer(operation, args);
      },
  };
  const auto origin = settings::classify_origin(uri, app_settings());
  for (const char* key : {"fuzz-key", "wrong"}) {
    reached.clear();
    auto answer = bridge.handle(shell::PageRequest{key, command, args, 1, "main", "main"}, origin, env);
    if (std::string_view(key) == "wrong" && (answer || !reached.empty())) std::abort();
    if (!reached.empty() && !app_settings().permissions->allows(reached, "main", origin)) std::abort();
  }
  (void)shell::decode_args(command, args);
  return 0;
}
