// Facility: a named area of the shell (logging, child processes, windows, ...).
//
// Facilities are registered on the Assembly in order and initialized in that order when the
// application is built; a failed initialization fails the build. A facility may add scripts
// that run in every page, and answers the page-facing operations of its area by name.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/result.h"
#include "settings/app_settings.h"

namespace quillmar::shell {

// What a facility sees while it is initialized. Valid only during initialize().
class FacilityContext {
 public:
  explicit FacilityContext(const settings::AppSettings& settings) : settings_(settings) {}

  const settings::AppSettings& settings() const { return settings_; }

  // The facility's own settings document, if the application settings carry one.
  std::optional<std::string> facility_settings(std::string_view facility) const {
    auto it = settings_.facility_settings.find(std::string(facility));
    if (it == settings_.facility_settings.end()) return std::nullopt;
    return it->second;
  }

  // A script that runs at the start of every document every window loads.
  void add_page_script(std::string script) { page_scripts_.push_back(std::move(script)); }
  const std::vector<std::string>& page_scripts() const { return page_scripts_; }

 private:
  const settings::AppSettings& settings_;
  std::vector<std::string> page_scripts_;
};

using CommandResult = Result<nlohmann::json>;

class InvokeContext;  // the sending window and web view: shell/invoke_context.h

class Facility {
 public:
  virtual ~Facility() = default;

  virtual std::string_view name() const = 0;
  virtual Result<void> initialize(FacilityContext& context) = 0;

  // Runs one page-facing operation of this facility, on the UI thread, for the page that sent it.
  // nullopt: the facility has no such operation. The default serves facilities whose operations
  // don't depend on their caller.
  virtual std::optional<CommandResult> invoke_from_page(std::string_view operation, const nlohmann::json& args,
                                                       InvokeContext& context) {
    (void)context;
    return invoke(operation, args);
  }

  // A caller-independent operation of this facility. nullopt: the facility has no such operation.
  virtual std::optional<CommandResult> invoke(std::string_view operation, const nlohmann::json& args) {
    (void)operation;
    (void)args;
    return std::nullopt;
  }
};

}  // namespace quillmar::shell
