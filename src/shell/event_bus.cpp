#include "shell/event_bus.h"

#include <algorithm>
#include <cctype>

namespace quillmar::shell {

std::uint64_t EventBus::listen(std::string event, std::optional<std::string> target, std::string window_label,
                               std::string webview_label, DocumentId document, std::uint64_t callback) {
  std::uint64_t id = next_++;
  listeners_.push_back(EventListener{id, std::move(event), std::move(target), std::move(window_label),
                                     std::move(webview_label), document, callback});
  return id;
}

bool EventBus::unlisten(std::string_view event, std::uint64_t id, DocumentId document) {
  auto it = std::find_if(listeners_.begin(), listeners_.end(), [&](const EventListener& l) {
    return l.id == id && l.event == event && l.document == document;
  });
  if (it == listeners_.end()) return false;
  listeners_.erase(it);
  return true;
}

void EventBus::forget_window(std::string_view window_label) {
  std::erase_if(listeners_, [&](const EventListener& l) { return l.window_label == window_label; });
}

void EventBus::forget_document(DocumentId document) {
  std::erase_if(listeners_, [&](const EventListener& l) { return l.document == document; });
}

std::vector<EventDelivery> EventBus::deliveries(std::string_view event, const nlohmann::json& payload,
                                                const std::optional<std::string>& to) const {
  std::vector<EventDelivery> out;
  for (const auto& l : listeners_) {
    if (l.event != event) continue;
    if (to) {
      bool lives_there = l.window_label == *to || l.webview_label == *to;
      bool listens_for_it = l.target && *l.target == *to;
      if (!lives_there && !listens_for_it) continue;
    } else if (l.target) {
      continue;  // restricted listeners only hear events sent to their target
    }
    nlohmann::json data = {{"event", l.event}, {"id", l.id}, {"payload", payload}};
    out.push_back(EventDelivery{l.window_label, l.document, callback_script(l.callback, data)});
  }
  return out;
}

std::string EventBus::callback_script(std::uint64_t callback, const nlohmann::json& data) {
  // Text that is JSON is a valid script expression; replacing invalid UTF-8 keeps dump() total.
  return "window.__quillmar.__run(" + std::to_string(callback) + ", " +
         data.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ");";
}

bool is_valid_event_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_';
  });
}

}  // namespace quillmar::shell
