#include "shell/facility.h"

#include <string>

#include "shell/facilities/args.h"

namespace quillmar::shell {

bool Facility::handles(std::string_view operation) const {
  for (const auto& row : operations()) {
    if (row.name == operation) return true;
  }
  return false;
}

std::optional<OperationResult> Facility::invoke_from_page(std::string_view operation, const nlohmann::json& args,
                                                          InvokeContext& context) {
  for (const auto& row : operations()) {
    if (row.name != operation) continue;
    return row.run(*this, Args(std::string(name()) + "." + std::string(operation), args), context);
  }
  return std::nullopt;
}

}  // namespace quillmar::shell
