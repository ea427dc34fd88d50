// CommandAuthority: which page may ask the shell for which operation.
//
// The tables are compiled in and built once at start-up; nothing changes them afterwards. Every
// request from a page is looked up by the operation's full name ("facility.operation", or a bare
// name for a command of the application itself), the labels of the sending window and web view,
// and the sending page's origin, which the shell determines itself from the frame that sent the
// request. A lookup holds the authority's lock for its own duration only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmar::settings {

struct AppSettings;

enum class OriginKind { Local, Remote };

// Where a page came from, as the shell classified it.
struct PageOrigin {
  OriginKind kind = OriginKind::Remote;
  std::string address;  // the page's address (kept for remote pattern matching)
};

struct CommandGrant {
  OriginKind origin = OriginKind::Local;
  std::string remote_pattern;                  // for Remote grants: wildcard pattern on the address
  std::vector<std::string> window_patterns;    // wildcard patterns on the sending window's label
  std::vector<std::string> webview_patterns;   // wildcard patterns on the sending web view's label
  std::optional<std::uint64_t> scope;          // reference into the command scopes
  bool operator==(const CommandGrant&) const = default;
};

struct CommandScope {
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

using GrantTable = std::map<std::string, std::vector<CommandGrant>, std::less<>>;

class CommandAuthority {
 public:
  CommandAuthority(GrantTable allow, GrantTable deny, std::map<std::uint64_t, CommandScope> command_scopes,
                   std::map<std::string, CommandScope> global_scopes, bool own_commands_checked);

  // Whether a grant lets this request through: not denied by name, in the allow table, and a grant
  // there matching its origin and labels.
  bool allows(std::string_view full_name, std::string_view window_label, std::string_view webview_label,
              const PageOrigin& origin) const;

  bool own_commands_checked() const { return own_commands_checked_; }
  const GrantTable& allow_table() const { return allow_; }
  const GrantTable& deny_table() const { return deny_; }
  const std::map<std::uint64_t, CommandScope>& command_scopes() const { return command_scopes_; }
  const std::map<std::string, CommandScope>& global_scopes() const { return global_scopes_; }

 private:
  mutable std::mutex mutex_;
  const GrantTable allow_;
  const GrantTable deny_;
  const std::map<std::uint64_t, CommandScope> command_scopes_;
  const std::map<std::string, CommandScope> global_scopes_;
  const bool own_commands_checked_;
};

// The compiled grant: the default operation sets of the shell's nine areas, every row for local
// content in the window `main`.
std::shared_ptr<const CommandAuthority> build_command_authority();

// The host of the shell's own internal origin. This program serves nothing there, so its pages
// are remote content like any other.
inline constexpr const char* INTERNAL_ORIGIN_HOST = "quillmar.localhost";

// Local content by name: the same scheme, host and port as dist_url. Everything else is remote:
// other hosts (127.0.0.1 included: hosts compare by name; the internal origin too), ports and
// schemes, opaque origins ("null").
PageOrigin classify_origin(std::string_view address, const AppSettings& settings);

// Wildcard match: '*' matches any run of characters, '?' any one; everything else literally.
bool wildcard_match(std::string_view pattern, std::string_view text);

}  // namespace quillmar::settings
