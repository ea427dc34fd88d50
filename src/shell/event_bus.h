// EventBus: named events to page callbacks.
//
// A page registers a callback through the bridge (window.__quillmar.callback) and listens to a
// named event with it (event.listen). An event reaches every listener of its name (emit), or only
// the listeners in the window or web view labelled by its target (emit_to, and the window events
// the shell reports for a window). A listener may itself be restricted to one target: it then only
// hears events sent to that label. Delivery is a script run in the listener's page on a later turn
// of the UI thread. UI thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quillmar::shell {

struct EventListener {
  std::uint64_t id = 0;
  std::string event;
  std::optional<std::string> target;  // only events sent to this label
  std::string window_label;           // where the listening page lives
  std::string webview_label;
  std::uint64_t callback = 0;         // the page's callback number
};

struct EventDelivery {
  std::string window_label;
  std::string script;
};

class EventBus {
 public:
  std::uint64_t listen(std::string event, std::optional<std::string> target, std::string window_label,
                       std::string webview_label, std::uint64_t callback);
  bool unlisten(std::string_view event, std::uint64_t id);
  // Drops every listener of a window that has gone.
  void forget_window(std::string_view window_label);

  // The scripts that deliver `event` to its listeners; `to` restricts it to one target label.
  std::vector<EventDelivery> deliveries(std::string_view event, const nlohmann::json& payload,
                                        const std::optional<std::string>& to) const;

  std::size_t size() const { return listeners_.size(); }

  // The script that runs page callback `callback` with `data`.
  static std::string callback_script(std::uint64_t callback, const nlohmann::json& data);

 private:
  std::uint64_t next_ = 1;
  std::vector<EventListener> listeners_;
};

// Event names: letters, digits and "-", "/", ":", "_"; not empty.
bool is_valid_event_name(std::string_view name);

}  // namespace quillmar::shell
