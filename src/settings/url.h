// Url: an absolute address split into its generic parts, and reference resolution.
//
// Only what the launcher needs: parsing an absolute address (scheme ":" ["//" authority] path
// ["?" query] ["#" fragment]) and resolving a relative reference against a base by the standard
// rules of URL resolution, including dot-segment removal. Hosts are kept as written, lowered.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace quillmar::settings {

struct Url {
  std::string scheme;                 // lower case, without ":"
  std::optional<std::string> host;    // present when the address has an authority
  std::optional<std::uint16_t> port;  // explicit port only
  std::string userinfo;
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  // The port, or the scheme's default (80 for http, 443 for https) when none is written.
  std::optional<std::uint16_t> port_or_default() const;
  std::string to_string() const;
  bool operator==(const Url&) const = default;
};

// Parses an absolute address. Special schemes (http, https) get an empty path normalised to "/".
Result<Url> parse_absolute_url(std::string_view text);

// Resolves `reference` against `base` as a relative reference.
Result<Url> resolve_reference(const Url& base, std::string_view reference);

}  // namespace quillmar::settings
