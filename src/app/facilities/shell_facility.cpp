#include "app/facilities/shell_facility.h"

#include <map>
#include <string>
#include <string_view>

#include "process/command.h"
#include "shell/facilities/args.h"
#include "shell/invoke_context.h"
#include "shell/page_scripts/page_scripts.h"

namespace quillmar::app {
namespace {

using namespace process;

// Addresses the default-handler operation accepts: web pages, mail and phone links, a scheme
// followed by at least one character and no white space anywhere. A plain scan: the text comes
// from outside and may be megabytes long.
bool openable(std::string_view address) {
  for (std::string_view scheme : {"mailto:", "tel:", "http://", "https://"}) {
    if (address.size() > scheme.size() && address.starts_with(scheme)) {
      return address.find_first_of(" \t\n\v\f\r") == std::string_view::npos;
    }
  }
  return false;
}

class ProcessFacility final : public shell::Facility {
 public:
  std::string_view name() const override { return "shell"; }

  // The facility has no settings of its own: it runs with its defaults.
  // Every page gets the link-click script, which sends a new window's web, mail or phone link here.
  Result<void> initialize(shell::FacilityContext& context) override {
    context.add_page_script(std::string(shell::page_scripts::LINK_CLICK_SCRIPT));
    return ok();
  }

  std::span<const shell::PageOperation> operations() const override;

 private:
  static const shell::PageOperation OPERATIONS[];

  static shell::OperationResult open(const shell::Args& args, shell::InvokeContext& context) {
    auto path = args.string("path");
    if (!path) return path.error();
    if (!openable(*path)) return args.error("only http, https, mailto and tel addresses can be opened");
    if (auto opened = context.app().backend().open_with_default_handler(*path); !opened) return opened.error();
    return shell::OperationResult(nullptr);
  }

  shell::OperationResult spawn_child(const shell::Args& args) {
    auto program = args.string("program");
    if (!program) return program.error();
    Command command;
    command.program = *program;
    auto list = args.value("args");
    if (!list.is_null()) {
      if (!list.is_array()) return args.error("args must be an array of strings");
      for (const auto& item : list) {
        if (!item.is_string()) return args.error("args must be an array of strings");
        command.args.push_back(item.get<std::string>());
      }
    }
    auto cwd = args.optional_string("cwd");
    if (!cwd) return cwd.error();
    if (*cwd) command.current_dir(**cwd);
    auto spawned = spawn(std::move(command));
    if (!spawned) return spawned.error();
    int pid = spawned->child.pid();
    children_.insert_or_assign(pid, std::move(spawned->child));
    return shell::OperationResult(pid);
  }

  shell::OperationResult write(const shell::Args& args) {
    auto pid = args.unsigned_integer("pid");
    if (!pid) return pid.error();
    auto data = args.string("data");
    if (!data) return data.error();
    auto it = children_.find(static_cast<int>(*pid));
    if (it == children_.end()) return make_error("no child process " + std::to_string(*pid));
    if (auto written = it->second.write_stdin(*data); !written) return written.error();
    return shell::OperationResult(nullptr);
  }

  shell::OperationResult kill(const shell::Args& args) {
    auto pid = args.unsigned_integer("pid");
    if (!pid) return pid.error();
    auto it = children_.find(static_cast<int>(*pid));
    if (it == children_.end()) return make_error("no child process " + std::to_string(*pid));
    auto child = std::move(it->second);
    children_.erase(it);
    if (auto killed = CommandChild::kill(std::move(child)); !killed) return killed.error();
    return shell::OperationResult(nullptr);
  }

  static shell::OperationResult run(const shell::Args&) {
    return make_error("shell.run is not offered by this shell: start the program with shell.spawn");
  }

  std::map<int, CommandChild> children_;  // started through this facility, by pid
};

// The page is granted none of them: the page may not open addresses outside the window, nor
// start, feed or stop programs.
const shell::PageOperation ProcessFacility::OPERATIONS[] = {
    {"open", shell::page_handler<&ProcessFacility::open>},
    {"run", shell::page_handler<&ProcessFacility::run>},
    {"spawn", shell::page_handler<&ProcessFacility::spawn_child>},
    {"write", shell::page_handler<&ProcessFacility::write>},
    {"kill", shell::page_handler<&ProcessFacility::kill>},
};

std::span<const shell::PageOperation> ProcessFacility::operations() const { return OPERATIONS; }

}  // namespace

std::unique_ptr<shell::Facility> make_shell_facility() { return std::make_unique<ProcessFacility>(); }

}  // namespace quillmar::app
