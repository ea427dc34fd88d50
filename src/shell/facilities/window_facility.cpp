// The "window" facility: what the page may ask about its window, the other windows and the
// screens, and the one change it may make (toggling maximized). Every operation but `list` names
// a window through an optional `label`, the sending window by default. Positions and sizes are
// physical pixels; the forms are documented in docs/bridge.md.
#include <cstdint>
#include <string>
#include <string_view>

#include "shell/facilities/args.h"
#include "shell/facilities/core.h"
#include "shell/invoke_context.h"

namespace quillmar::shell {
namespace {

using nlohmann::json;

json point_json(const Point& point) { return {{"x", point.x}, {"y", point.y}}; }
json size_json(const Size& size) { return {{"width", size.width}, {"height", size.height}}; }

json monitor_json(const MonitorInfo& monitor) {
  return {
      {"name", monitor.name},
      {"position", point_json(monitor.position)},
      {"size", size_json(monitor.size)},
      {"workArea", {{"position", point_json(monitor.work_area_position)}, {"size", size_json(monitor.work_area_size)}}},
      {"scaleFactor", monitor.scale_factor},
  };
}

json monitor_json(const std::optional<MonitorInfo>& monitor) {
  return monitor ? monitor_json(*monitor) : json(nullptr);
}

bool contains(const MonitorInfo& monitor, std::int64_t x, std::int64_t y) {
  std::int64_t left = monitor.position.x, top = monitor.position.y;
  return x >= left && y >= top && x < left + monitor.size.width && y < top + monitor.size.height;
}

// The queries answered from one reading of the window's state.
using StateQuery = json (*)(const WindowState&);
struct StateOperation {
  std::string_view name;
  StateQuery answer;
  StateParts parts = STATE_BASIC;  // what the answer needs read beyond the basic state
};

constexpr StateOperation STATE_OPERATIONS[] = {
    {"scale_factor", [](const WindowState& s) { return json(s.scale_factor); }},
    {"client_position", [](const WindowState& s) { return point_json(s.client_position); }, STATE_GEOMETRY},
    {"outer_position", [](const WindowState& s) { return point_json(s.outer_position); }, STATE_GEOMETRY},
    {"client_size", [](const WindowState& s) { return size_json(s.client_size); }, STATE_GEOMETRY},
    {"outer_size", [](const WindowState& s) { return size_json(s.outer_size); }, STATE_GEOMETRY},
    {"is_fullscreen", [](const WindowState& s) { return json(s.fullscreen); }},
    {"is_minimized", [](const WindowState& s) { return json(s.minimized); }},
    {"is_maximized", [](const WindowState& s) { return json(s.maximized); }},
    {"is_focused", [](const WindowState& s) { return json(s.focused); }},
    {"is_decorated", [](const WindowState& s) { return json(s.decorated); }},
    {"is_resizable", [](const WindowState& s) { return json(s.resizable); }},
    {"is_maximizable", [](const WindowState& s) { return json(s.maximizable); }},
    {"is_minimizable", [](const WindowState& s) { return json(s.minimizable); }},
    {"is_closable", [](const WindowState& s) { return json(s.closable); }},
    {"is_visible", [](const WindowState& s) { return json(s.visible); }},
    {"is_enabled", [](const WindowState& s) { return json(s.enabled); }},
    {"is_always_on_top", [](const WindowState& s) { return json(s.always_on_top); }},
    {"title", [](const WindowState& s) { return json(s.title); }},
    {"current_monitor", [](const WindowState& s) { return monitor_json(s.current_monitor); }, STATE_MONITOR},
    {"theme", [](const WindowState& s) { return json(s.theme); }},
};

const StateOperation* find_state_query(std::string_view operation) {
  for (const auto& entry : STATE_OPERATIONS) {
    if (entry.name == operation) return &entry;
  }
  return nullptr;
}

// The operations that ask the screen rather than the window; they still name a window, and an
// unknown one is an error like anywhere else.
constexpr std::string_view SCREEN_OPERATIONS[] = {"primary_monitor", "monitor_at", "monitors", "cursor_position"};

bool is_screen_operation(std::string_view operation) {
  for (auto name : SCREEN_OPERATIONS) {
    if (name == operation) return true;
  }
  return false;
}

// The native window the request names: `label`, or the sender's window.
Result<NativeWindow*> target_window(const Args& args, InvokeContext& context) {
  auto label = args.optional_string("label");
  if (!label) return label.error();
  std::optional<Window> window = *label ? context.app().get_window(**label) : context.window();
  NativeWindow* native = window ? window->native() : nullptr;
  if (native == nullptr) return make_error("window not found: " + label->value_or(context.window().label()));
  return native;
}

CommandResult screen_answer(std::string_view operation, const Args& args, Backend& backend) {
  if (operation == "primary_monitor") return monitor_json(backend.primary_monitor());
  if (operation == "cursor_position") return point_json(backend.cursor_position());
  if (operation == "monitors") {
    json list = json::array();
    for (const auto& monitor : backend.monitors()) list.push_back(monitor_json(monitor));
    return list;
  }
  // monitor_at
  auto x = args.integer("x");
  if (!x) return x.error();
  auto y = args.integer("y");
  if (!y) return y.error();
  for (const auto& monitor : backend.monitors()) {
    if (contains(monitor, *x, *y)) return monitor_json(monitor);
  }
  return json(nullptr);
}

class WindowFacility final : public Facility {
 public:
  std::string_view name() const override { return "window"; }
  Result<void> initialize(FacilityContext&) override { return ok(); }

  std::optional<CommandResult> invoke_from_page(std::string_view operation, const json& arguments,
                                                InvokeContext& context) override {
    Args args("window." + std::string(operation), arguments);
    if (operation == "list") {
      json labels = json::array();
      for (const auto& window : context.app().windows()) labels.push_back(window.label());
      return CommandResult(std::move(labels));
    }

    const StateOperation* query = find_state_query(operation);
    bool screen = is_screen_operation(operation);
    if (query == nullptr && !screen && operation != "toggle_maximize") return std::nullopt;

    auto native = target_window(args, context);
    if (!native) return CommandResult(native.error());
    if (query != nullptr) return CommandResult(query->answer((*native)->state(query->parts)));
    if (screen) return screen_answer(operation, args, context.app().backend());
    (*native)->toggle_maximize();
    return CommandResult(nullptr);
  }
};

}  // namespace

std::unique_ptr<Facility> make_window_facility() { return std::make_unique<WindowFacility>(); }

}  // namespace quillmar::shell
