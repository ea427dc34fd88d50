// Bridge: one page request from decoding to answer.
//
// In order: the per-run key (a request with another key gets no answer at all); decoding of the
// payload {"cmd": "<facility>.<operation>" | "<bare name>", "args": {...}}; classification of the
// sending frame's address as local or remote content; the authority's decision ("Command <name>
// not allowed by ACL"); dispatch to the facility ("plugin <facility> not found", "Command <name>
// not found", or the operation's own result or error). Bare names are commands of the application
// itself, which has none. Runs on the UI thread.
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

namespace quillmar::shell {

inline constexpr std::size_t MAX_REQUEST_BYTES = 16 * 1024 * 1024;
inline constexpr std::size_t MAX_REQUEST_DEPTH = 64;

struct DecodedRequest {
  std::string command;  // the full name
  nlohmann::json args;  // always an object
};

// Decodes a payload; the error is the text the page receives.
Result<DecodedRequest> decode_request(std::string_view payload);

// How the bridge reaches what it dispatches to.
struct DispatchEnv {
  std::function<Facility*(std::string_view name)> find_facility;
  std::function<CommandResult(Facility&, std::string_view operation, const nlohmann::json& args,
                              bool& handled)> invoke;
};

class Bridge {
 public:
  Bridge(std::string key, const settings::AppSettings& settings) : key_(std::move(key)), settings_(settings) {}

  const std::string& key() const { return key_; }

  std::optional<PageAnswer> handle(const PageRequest& request, const DispatchEnv& env) const;

 private:
  bool key_matches(std::string_view key) const;

  const std::string key_;
  const settings::AppSettings& settings_;
};

}  // namespace quillmar::shell
