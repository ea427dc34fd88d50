// The "resources" facility: the page releases a native resource it holds by number.
#include <limits>

#include "shell/facilities/args.h"
#include "shell/facilities/core.h"
#include "shell/invoke_context.h"

namespace quillmar::shell {
namespace {

class ResourcesFacility final : public Facility {
 public:
  std::string_view name() const override { return "resources"; }
  Result<void> initialize(FacilityContext&) override { return ok(); }

  std::optional<CommandResult> invoke_from_page(std::string_view operation, const nlohmann::json& json,
                                                InvokeContext& context) override {
    if (operation != "close") return std::nullopt;
    Args args("resources.close", json);
    auto rid = args.unsigned_integer("rid");
    if (!rid) return CommandResult(rid.error());
    if (*rid > std::numeric_limits<std::uint32_t>::max()) {
      return CommandResult(make_error("resource id " + std::to_string(*rid) + " is invalid"));
    }
    if (auto closed = context.resources().close(static_cast<std::uint32_t>(*rid)); !closed) {
      return CommandResult(closed.error());
    }
    return CommandResult(nullptr);
  }
};

}  // namespace

std::unique_ptr<Facility> make_resources_facility() { return std::make_unique<ResourcesFacility>(); }

}  // namespace quillmar::shell
