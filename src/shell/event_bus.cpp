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
  struct Audience {
    const EventListener* first;
    std::vector<ListeningCallback> callbacks;
  };
  std::vector<Audience> audiences;
  for (const auto& l : listeners_) {
    if (l.event != event) continue;
    if (to) {
      bool lives_there = l.window_label == *to || l.webview_label == *to;
      bool listens_for_it = l.target && *l.target == *to;
      if (!lives_there && !listens_for_it) continue;
    } else if (l.target) {
      continue;  // restricted listeners only hear events sent to their target
    }
    // Documents are few, listeners per document many: a linear search over the documents.
    auto it = std::find_if(audiences.begin(), audiences.end(), [&](const Audience& a) {
      return a.first->document == l.document && a.first->window_label == l.window_label;
    });
    if (it == audiences.end()) it = audiences.insert(audiences.end(), Audience{&l, {}});
    it->callbacks.push_back(ListeningCallback{l.callback, l.id});
  }
  std::vector<EventDelivery> out;
  if (audiences.empty()) return out;
  // Replacing invalid UTF-8 keeps dump() total.
  const std::string payload_json = payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  out.reserve(audiences.size());
  for (const auto& a : audiences) {
    out.push_back(EventDelivery{a.first->window_label, a.first->document, delivery_script(event, a.callbacks, payload_json)});
  }
  return out;
}

std::string EventBus::delivery_script(std::string_view event, const std::vector<ListeningCallback>& callbacks,
                                      std::string_view payload_json) {
  std::string pairs = "[";
  for (const auto& c : callbacks) {
    if (pairs.size() > 1) pairs += ',';
    pairs += '[' + std::to_string(c.callback) + ',' + std::to_string(c.listener) + ']';
  }
  pairs += ']';
  const std::string name = nlohmann::json(event).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::string script;
  script.reserve(payload_json.size() + pairs.size() + name.size() + 40);
  script.append("window.__quillmar.__deliver(").append(name).append(", ").append(pairs).append(", ");
  script.append(payload_json).append(");");
  return script;
}

bool is_valid_event_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_';
  });
}

}  // namespace quillmar::shell
