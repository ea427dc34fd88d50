// The "app" facility: what the page may ask about the application itself.
#include <string>

#include "shell/facilities/args.h"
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

using nlohmann::json;

OperationResult name(const Args&, InvokeContext& context) { return json(context.app().settings().package.name); }
OperationResult version(const Args&, InvokeContext& context) {
  return json(version_text(context.app().settings().package.version));
}
OperationResult identifier(const Args&, InvokeContext& context) { return json(context.app().settings().identifier); }
OperationResult bundle_type(const Args&) { return json(BUNDLE_TYPE); }
OperationResult shell_version(const Args&) { return json(SHELL_VERSION); }

// The grant's add_listener and remove_listener have no handler (the page is answered "not found"):
// the application-level events they would listen to don't exist in this shell.
constexpr PageOperation OPERATIONS[] = {
    {"name", page_handler<name>},
    {"version", page_handler<version>},
    {"identifier", page_handler<identifier>},
    {"bundle_type", page_handler<bundle_type>},
    {"shell_version", page_handler<shell_version>},
};

class AppFacility final : public Facility {
 public:
  std::string_view name() const override { return "app"; }
  Result<void> initialize(FacilityContext&) override { return ok(); }
  std::span<const PageOperation> operations() const override { return OPERATIONS; }
};

}  // namespace

std::unique_ptr<Facility> make_app_facility() { return std::make_unique<AppFacility>(); }

}  // namespace quillmar::shell
