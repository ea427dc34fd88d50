// The "app" facility: what the page may ask about the application itself.
#include <string>

#include "shell/facilities/core.h"
#include "shell/invoke_context.h"

namespace quillmar::shell {
namespace {

// The version of this window shell, the runtime the page talks to.
constexpr const char* SHELL_VERSION = "1.0.0";

// The kind of installation package this copy came from: the packaging step marks the executable;
// this build is marked as packaged for an NSIS setup program.
constexpr const char* BUNDLE_TYPE = "nsis";

std::string version_text(const settings::SemVer& v) {
  std::string text = std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
  if (!v.pre.empty()) text += "-" + v.pre;
  if (!v.build.empty()) text += "+" + v.build;
  return text;
}

class AppFacility final : public Facility {
 public:
  std::string_view name() const override { return "app"; }
  Result<void> initialize(FacilityContext&) override { return ok(); }

  // add_listener and remove_listener have no handler here: the application-level events they
  // would listen to don't exist in this shell.
  std::optional<CommandResult> invoke_from_page(std::string_view operation, const nlohmann::json&,
                                                InvokeContext& context) override {
    const auto& settings = context.app().settings();
    if (operation == "name") return CommandResult(settings.package.name);
    if (operation == "version") return CommandResult(version_text(settings.package.version));
    if (operation == "identifier") return CommandResult(settings.identifier);
    if (operation == "bundle_type") return CommandResult(BUNDLE_TYPE);
    if (operation == "shell_version") return CommandResult(SHELL_VERSION);
    return std::nullopt;
  }
};

}  // namespace

std::unique_ptr<Facility> make_app_facility() { return std::make_unique<AppFacility>(); }

}  // namespace quillmar::shell
