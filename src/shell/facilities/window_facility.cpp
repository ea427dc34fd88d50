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

// The native window the request names: `label`, or the sender's window.
Result<NativeWindow*> target_window(const Args& args, InvokeContext& context) {
  auto window = labelled_window(args, context);
  if (!window) return window.error();
  return window->native();
}

json answer(const Point& point) { return point_json(point); }
json answer(const Size& size) { return size_json(size); }
json answer(const std::optional<MonitorInfo>& monitor) { return monitor_json(monitor); }
template <class Value>
json answer(const Value& value) {
  return json(value);
}

// A query answered from one reading of the window's state: the field, and the costly parts of
// the state it needs read beyond the basic ones.
template <auto Field, StateParts Parts = STATE_BASIC>
OperationResult state_query(const Args& args, InvokeContext& context) {
  auto native = target_window(args, context);
  if (!native) return native.error();
  return answer((*native)->state(Parts).*Field);
}

// The queries that ask the screen rather than the window still name a window, and an unknown
// one is an error like anywhere else.
template <json (*Screen)(const Args&, Backend&)>
OperationResult screen_query(const Args& args, InvokeContext& context) {
  auto native = target_window(args, context);
  if (!native) return native.error();
  return Screen(args, context.app().backend());
}

json primary_monitor(const Args&, Backend& backend) { return monitor_json(backend.primary_monitor()); }
json cursor_position(const Args&, Backend& backend) { return point_json(backend.cursor_position()); }

json monitors(const Args&, Backend& backend) {
  json list = json::array();
  for (const auto& monitor : backend.monitors()) list.push_back(monitor_json(monitor));
  return list;
}

OperationResult monitor_at(const Args& args, InvokeContext& context) {
  auto native = target_window(args, context);
  if (!native) return native.error();
  auto x = args.integer("x");
  if (!x) return x.error();
  auto y = args.integer("y");
  if (!y) return y.error();
  for (const auto& monitor : context.app().backend().monitors()) {
    if (contains(monitor, *x, *y)) return monitor_json(monitor);
  }
  return json(nullptr);
}

OperationResult list(const Args&, InvokeContext& context) {
  json labels = json::array();
  for (const auto& window : context.app().windows()) labels.push_back(window.label());
  return labels;
}

OperationResult toggle_maximize(const Args& args, InvokeContext& context) {
  auto native = target_window(args, context);
  if (!native) return native.error();
  (*native)->toggle_maximize();
  return json(nullptr);
}

using S = WindowState;

constexpr PageOperation OPERATIONS[] = {
    {"list", page_handler<list>},
    {"scale_factor", page_handler<state_query<&S::scale_factor>>},
    {"client_position", page_handler<state_query<&S::client_position, STATE_GEOMETRY>>},
    {"outer_position", page_handler<state_query<&S::outer_position, STATE_GEOMETRY>>},
    {"client_size", page_handler<state_query<&S::client_size, STATE_GEOMETRY>>},
    {"outer_size", page_handler<state_query<&S::outer_size, STATE_GEOMETRY>>},
    {"is_fullscreen", page_handler<state_query<&S::fullscreen>>},
    {"is_minimized", page_handler<state_query<&S::minimized>>},
    {"is_maximized", page_handler<state_query<&S::maximized>>},
    {"is_focused", page_handler<state_query<&S::focused>>},
    {"is_decorated", page_handler<state_query<&S::decorated>>},
    {"is_resizable", page_handler<state_query<&S::resizable>>},
    {"is_maximizable", page_handler<state_query<&S::maximizable>>},
    {"is_minimizable", page_handler<state_query<&S::minimizable>>},
    {"is_closable", page_handler<state_query<&S::closable>>},
    {"is_visible", page_handler<state_query<&S::visible>>},
    {"is_enabled", page_handler<state_query<&S::enabled>>},
    {"is_always_on_top", page_handler<state_query<&S::always_on_top>>},
    {"title", page_handler<state_query<&S::title>>},
    {"current_monitor", page_handler<state_query<&S::current_monitor, STATE_MONITOR>>},
    {"primary_monitor", page_handler<screen_query<primary_monitor>>},
    {"monitor_at", page_handler<monitor_at>},
    {"monitors", page_handler<screen_query<monitors>>},
    {"cursor_position", page_handler<screen_query<cursor_position>>},
    {"theme", page_handler<state_query<&S::theme>>},
    {"toggle_maximize", page_handler<toggle_maximize>},
};

class WindowFacility final : public Facility {
 public:
  std::string_view name() const override { return "window"; }
  Result<void> initialize(FacilityContext&) override { return ok(); }
  std::span<const PageOperation> operations() const override { return OPERATIONS; }
};

}  // namespace

std::unique_ptr<Facility> make_window_facility() { return std::make_unique<WindowFacility>(); }

}  // namespace quillmar::shell
