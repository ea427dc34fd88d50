// The "event" facility: named events between pages, delivered to callbacks the pages registered.
#include "shell/facilities/args.h"
#include "shell/facilities/core.h"
#include "shell/invoke_context.h"

namespace quillmar::shell {
namespace {

Result<std::string> event_name(const Args& args) {
  auto name = args.string("event");
  if (!name) return name.error();
  if (!is_valid_event_name(*name)) {
    return args.error("event names may only hold letters, digits, '-', '/', ':' and '_'");
  }
  return name;
}

OperationResult listen(const Args& args, InvokeContext& context) {
  auto event = event_name(args);
  if (!event) return event.error();
  auto handler = args.unsigned_integer("handler");
  if (!handler) return handler.error();
  auto target = args.optional_string("target");
  if (!target) return target.error();
  return OperationResult(context.app().events().listen(*event, *target, context.window().label(),
                                                       context.webview_label(), context.document(), *handler));
}

OperationResult unlisten(const Args& args, InvokeContext& context) {
  auto event = event_name(args);
  if (!event) return event.error();
  auto id = args.unsigned_integer("eventId");
  if (!id) return id.error();
  if (!context.app().events().unlisten(*event, *id, context.document())) {
    return make_error("no listener " + std::to_string(*id) + " for event " + *event);
  }
  return OperationResult(nullptr);
}

OperationResult emit_with_target(const Args& args, InvokeContext& context, bool targeted) {
  auto event = event_name(args);
  if (!event) return event.error();
  std::optional<std::string> to;
  if (targeted) {
    auto target = args.string("target");
    if (!target) return target.error();
    to = *target;
  }
  context.app().emit(*event, args.value("payload"), to);
  return OperationResult(nullptr);
}

OperationResult emit(const Args& args, InvokeContext& context) { return emit_with_target(args, context, false); }
OperationResult emit_to(const Args& args, InvokeContext& context) { return emit_with_target(args, context, true); }

constexpr PageOperation OPERATIONS[] = {
    {"listen", page_handler<listen>},
    {"unlisten", page_handler<unlisten>},
    {"emit", page_handler<emit>},
    {"emit_to", page_handler<emit_to>},
};

class EventFacility final : public Facility {
 public:
  std::string_view name() const override { return "event"; }
  Result<void> initialize(FacilityContext&) override { return ok(); }
  std::span<const PageOperation> operations() const override { return OPERATIONS; }
};

}  // namespace

std::unique_ptr<Facility> make_event_facility() { return std::make_unique<EventFacility>(); }

}  // namespace quillmar::shell
