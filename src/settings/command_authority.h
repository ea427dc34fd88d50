// CommandAuthority: which page may ask the shell for which operation.
//
// The table is compiled in and built once at start-up; nothing changes it afterwards. It is the one
// policy: a facility's rows say what it answers, never what a page may call. Every request from a
// page is looked up by the operation's full name ("facility.operation"), the label of the sending
// window and the sending document's origin, which the shell decides itself (shell/document_trust.h).
#pragma once

#include <map>
#include <memory>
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

// One grant of an operation: to pages of this kind of origin in the window of this label.
struct CommandGrant {
  OriginKind origin = OriginKind::Local;
  std::string window_label;
  bool operator==(const CommandGrant&) const = default;
};

using GrantTable = std::map<std::string, std::vector<CommandGrant>, std::less<>>;

// The compiled grant: which operation (by its full name) is granted to whom. It is constant once
// built, so it needs no lock; any thread may ask.
class CommandAuthority {
 public:
  explicit CommandAuthority(GrantTable allow) : allow_(std::move(allow)) {}

  // Whether a grant lets this request through: its name in the table, with a grant there for the
  // origin's kind and the sending window.
  bool allows(std::string_view full_name, std::string_view window_label, const PageOrigin& origin) const;

  const GrantTable& allow_table() const { return allow_; }

 private:
  const GrantTable allow_;
};

// The compiled grant: the default operation sets of the shell's nine areas, every row for local
// content in the window `main`. Bare names (commands of the application itself, which has none)
// are never looked up: the application checks no commands of its own.
std::shared_ptr<const CommandAuthority> build_command_authority();

// The host of the shell's own internal origin. This program serves nothing there, so its pages
// are remote content like any other.
inline constexpr const char* INTERNAL_ORIGIN_HOST = "quillmar.localhost";

// Local content by name: the same scheme, host and port as dist_url. Everything else is remote:
// other hosts (127.0.0.1 included: hosts compare by name; the internal origin too), ports and
// schemes, opaque origins ("null").
PageOrigin classify_origin(std::string_view address, const AppSettings& settings);


}  // namespace quillmar::settings
