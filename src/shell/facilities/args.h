// Reading a page operation's arguments: each helper returns the value or the error text the page
// receives ("invalid args for command <name>: ...").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/result.h"

namespace quillmar::shell {

// Keeps a reference to the arguments' JSON, which the bridge owns for the length of one page
// request: an Args lives only inside the handler call it was made for, and is never kept.
class Args {
 public:
  Args(std::string operation, const nlohmann::json& args) : operation_(std::move(operation)), args_(args) {}

  Result<std::string> string(std::string_view key) const;
  Result<std::optional<std::string>> optional_string(std::string_view key) const;
  Result<std::uint64_t> unsigned_integer(std::string_view key) const;
  Result<std::optional<std::uint64_t>> optional_unsigned(std::string_view key) const;
  Result<std::int64_t> integer(std::string_view key) const;
  Result<bool> boolean(std::string_view key) const;
  // Any JSON value; absent counts as null.
  nlohmann::json value(std::string_view key) const;

  Error error(std::string_view what) const;

  // The arguments whole, for reading a key in place or telling null from absent.
  const nlohmann::json& json() const { return args_; }

 private:
  const nlohmann::json* find(std::string_view key) const;
  std::string operation_;
  const nlohmann::json& args_;
};

}  // namespace quillmar::shell
