// Facility: a named area of the shell (logging, child processes, windows, ...).
//
// Facilities are registered on the Assembly in order and initialized in that order when the
// application is built; a failed initialization fails the build. A facility may add scripts
// that run in every page, and answers the page-facing operations of its area through one table,
// `operations()`: a handler for each name it answers. Whether a page may call them is not the
// facility's to say: the compiled grant (settings/command_authority.cpp) is the one policy, so an
// operation never becomes callable because a facility grew a row.
#pragma once

#include <optional>
#include <string>
#include <span>
#include <string_view>
#include <type_traits>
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

  // A script that runs at the start of every document every window loads.
  void add_page_script(std::string script) { page_scripts_.push_back(std::move(script)); }
  const std::vector<std::string>& page_scripts() const { return page_scripts_; }

 private:
  const settings::AppSettings& settings_;
  std::vector<std::string> page_scripts_;
};

using OperationResult = Result<nlohmann::json>;

class Args;           // reading one request's arguments: shell/facilities/args.h
class Facility;
class InvokeContext;  // the sending window, web view and document: shell/invoke_context.h

// One row of a facility's operation table: an operation it answers, and how.
struct PageOperation {
  using Handler = OperationResult (*)(Facility& facility, const Args& args, InvokeContext& context);

  std::string_view name;
  Handler run;
};

namespace detail {
template <class Method>
struct MethodOwner;
template <class Owner, class Answer, class... Params>
struct MethodOwner<Answer (Owner::*)(Params...)> {
  using type = Owner;
};
template <class Owner, class Answer, class... Params>
struct MethodOwner<Answer (Owner::*)(Params...) const> {
  using type = const Owner;
};
}  // namespace detail

// The row handler that calls `F`: a function, or a member function of the facility whose table
// holds the row, taking the arguments and, if it needs the sender, the context.
template <auto F>
OperationResult page_handler(Facility& facility, const Args& args, InvokeContext& context) {
  if constexpr (std::is_member_function_pointer_v<decltype(F)>) {
    auto& self = static_cast<typename detail::MethodOwner<decltype(F)>::type&>(facility);
    if constexpr (std::is_invocable_v<decltype(F), decltype(self), const Args&, InvokeContext&>) {
      return (self.*F)(args, context);
    } else {
      return (self.*F)(args);
    }
  } else if constexpr (std::is_invocable_v<decltype(F), const Args&, InvokeContext&>) {
    return F(args, context);
  } else {
    return F(args);
  }
}

class Facility {
 public:
  virtual ~Facility() = default;

  virtual std::string_view name() const = 0;
  virtual Result<void> initialize(FacilityContext& context) = 0;

  // Every operation this facility answers, one row each.
  virtual std::span<const PageOperation> operations() const = 0;

  // Whether a row of that name is there.
  bool handles(std::string_view operation) const;

  // Runs one page-facing operation of this facility through its row, on the UI thread, for the
  // page that sent it. nullopt: no row of that name.
  std::optional<OperationResult> invoke_from_page(std::string_view operation, const nlohmann::json& args,
                                                  InvokeContext& context);
};

}  // namespace quillmar::shell
