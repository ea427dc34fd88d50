// The "resources" facility: the page releases a native resource it holds by number.
#include <limits>

#include "shell/facilities/args.h"
#include "shell/facilities/core.h"
#include "shell/invoke_context.h"

namespace quillmar::shell {
namespace {

OperationResult close_resource(const Args& args, InvokeContext& context) {
  auto rid = args.unsigned_integer("rid");
  if (!rid) return rid.error();
  if (*rid > std::numeric_limits<std::uint32_t>::max()) {
    return invalid_resource(*rid);
  }
  if (auto closed = context.resources().close(static_cast<std::uint32_t>(*rid)); !closed) return closed.error();
  return OperationResult(nullptr);
}

constexpr PageOperation OPERATIONS[] = {
    {"close", page_handler<close_resource>},
};

class ResourcesFacility final : public Facility {
 public:
  std::string_view name() const override { return "resources"; }
  Result<void> initialize(FacilityContext&) override { return ok(); }
  std::span<const PageOperation> operations() const override { return OPERATIONS; }
};

}  // namespace

std::unique_ptr<Facility> make_resources_facility() { return std::make_unique<ResourcesFacility>(); }

}  // namespace quillmar::shell
