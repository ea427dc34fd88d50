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

class WebviewFacility final : public Facility {
 public:
  std::string_view name() const override { return "webview"; }
  Result<void> initialize(FacilityContext&) override { return ok(); }

  std::optional<CommandResult> invoke_from_page(std::string_view operation, const json& arguments,
                                                InvokeContext& context) override {
    if (operation == "list") {
      json views = json::array();
      for (const auto& window : context.app().windows()) {
        views.push_back({{"label", window.label()}, {"windowLabel", window.label()}});
      }
      return CommandResult(std::move(views));
    }
    if (operation != "position" && operation != "size") return std::nullopt;

    Args args("webview." + std::string(operation), arguments);
    auto label = args.optional_string("label");
    if (!label) return CommandResult(label.error());
    std::optional<Window> window = *label ? context.app().get_window(**label) : context.window();
    NativeWindow* native = window ? window->native() : nullptr;
    if (native == nullptr) {
      return CommandResult(make_error("webview not found: " + label->value_or(context.webview_label())));
    }
    WindowState state = native->state(STATE_BASIC);
    if (operation == "position")
      return CommandResult(json{{"x", state.webview_position.x}, {"y", state.webview_position.y}});
    return CommandResult(json{{"width", state.webview_size.width}, {"height", state.webview_size.height}});
  }
};

}  // namespace

std::unique_ptr<Facility> make_webview_facility() { return std::make_unique<WebviewFacility>(); }

}  // namespace quillmar::shell
