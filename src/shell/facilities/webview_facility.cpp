// The "webview" facility: what the page may ask about the web views. Every window holds exactly
// one web view, labelled like the window, so a web view is found through its window.
//
// toggle_devtools has no handler: the shell offers no developer-tools toggle, so the page gets
// the not-found answer for it.
#include <string>
#include <string_view>

#include "shell/facilities/args.h"
#include "shell/facilities/core.h"
#include "shell/invoke_context.h"

namespace quillmar::shell {
namespace {

using nlohmann::json;

OperationResult list(const Args&, InvokeContext& context) {
  json views = json::array();
  for (const auto& window : context.app().windows()) {
    views.push_back({{"label", window.label()}, {"windowLabel", window.label()}});
  }
  return views;
}

// The state of the web view the request names: `label`, or the sender's.
Result<WindowState> webview_state(const Args& args, InvokeContext& context) {
  auto window = labelled_window(args, context, "webview");
  if (!window) return window.error();
  return window->native()->state(STATE_BASIC);
}

OperationResult position(const Args& args, InvokeContext& context) {
  auto state = webview_state(args, context);
  if (!state) return state.error();
  return json{{"x", state->webview_position.x}, {"y", state->webview_position.y}};
}

OperationResult size(const Args& args, InvokeContext& context) {
  auto state = webview_state(args, context);
  if (!state) return state.error();
  return json{{"width", state->webview_size.width}, {"height", state->webview_size.height}};
}

// The grant's toggle_devtools has no handler (the page is answered "not found"): the web view has
// no developer tools.
constexpr PageOperation OPERATIONS[] = {
    {"list", page_handler<list>},
    {"position", page_handler<position>},
    {"size", page_handler<size>},
};

class WebviewFacility final : public Facility {
 public:
  std::string_view name() const override { return "webview"; }
  Result<void> initialize(FacilityContext&) override { return ok(); }
  std::span<const PageOperation> operations() const override { return OPERATIONS; }
};

}  // namespace

std::unique_ptr<Facility> make_webview_facility() { return std::make_unique<WebviewFacility>(); }

}  // namespace quillmar::shell
