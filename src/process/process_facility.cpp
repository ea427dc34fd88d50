#include "process/process_facility.h"

namespace quillmar::process {
namespace {

class ProcessFacility final : public shell::Facility {
 public:
  std::string_view name() const override { return "shell"; }

  // The facility keeps no settings of its own: an absent settings document means its defaults.
  Result<void> initialize(shell::FacilityContext&) override { return ok(); }
};

}  // namespace

std::unique_ptr<shell::Facility> make_process_facility() { return std::make_unique<ProcessFacility>(); }

}  // namespace quillmar::process
