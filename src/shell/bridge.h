// Bridge: one page request from its key to its answer.
//
// In order, deciding before parsing: the per-run key (a request with another key gets no answer
// at all); the full name, "<facility>.<operation>" or a bare name; the sending document's origin,
// local or remote content, and the authority's decision ("Command <name> not allowed by ACL");
// the facility ("plugin <facility> not found"); its handler ("Command <name> not found"); only then
// the arguments, decoded from their JSON text (an object, or nothing), and the operation's own
// result or error. Bare names are commands of the application itself, which has none. Runs on the UI
// thread.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/result.h"
#include "settings/app_settings.h"
#include "shell/backend.h"
#include "shell/facility.h"
#include "shell/request_limits.h"

namespace quillmar::shell {


// Decodes the arguments of `operation` from their JSON text: always an object (empty for no text
// or null); the error is the text the page receives.
Result<nlohmann::json> decode_args(std::string_view operation, std::string_view text);

// How the bridge reaches what it dispatches to.
struct DispatchEnv {
  std::function<Facility*(std::string_view name)> find_facility;
  // Whether the facility has a handler for `operation`: asked before the arguments are read.
  std::function<bool(Facility&, std::string_view operation)> handles;
  // The facility's answer, or nothing when it has no handler for `operation`.
  std::function<std::optional<OperationResult>(Facility&, std::string_view operation, const nlohmann::json& args)>
      invoke;
};

// Whether `given` is the per-run key `expected`: in constant time in the key's length, so the
// comparison tells nothing about how much matched.
bool keys_match(std::string_view expected, std::string_view given);

// Keeps a reference to the settings: they belong to the application, which outlives its bridge.
class Bridge {
 public:
  Bridge(std::string key, const settings::AppSettings& settings) : key_(std::move(key)), settings_(settings) {}

  const std::string& key() const { return key_; }

  // `origin`: the sending document's, as the shell decided it (DocumentTrust).
  std::optional<PageAnswer> handle(const PageRequest& request, const settings::PageOrigin& origin,
                                   const DispatchEnv& env) const;

 private:
  const std::string key_;
  const settings::AppSettings& settings_;
};

}  // namespace quillmar::shell
