// EventBus: named events to page callbacks.
//
// A document registers a callback through the bridge (window.__quillmar.callback) and listens to
// a named event with it (event.listen). The listener belongs to that document: callback numbers
// are the document's own, so an event is delivered into the document that listens, in whatever
// frame of its window it is, and the listener goes when the document goes. An event reaches every
// listener of its name (emit), or only the listeners in the window or web view labelled by its
// target (emit_to, and the window events the shell reports for a window). A listener may itself
// be restricted to one target: it then only hears events sent to that label. Delivery is one script
// per listening document, run there on a later turn of the UI thread: it carries the payload once
// and the document's callbacks that hear it, so an emit costs the payload's size plus the number of
// listeners, not their product. UI thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/document.h"

namespace quillmar::shell {

struct EventListener {
  std::uint64_t id = 0;
  std::string event;
  std::optional<std::string> target;  // only events sent to this label
  std::string window_label;           // where the listening document lives
  std::string webview_label;
  DocumentId document = 0;            // the listening document
  std::uint64_t callback = 0;         // the document's callback number
};

// One event for one document: every listener of that document that hears it.
struct EventDelivery {
  std::string window_label;
  DocumentId document = 0;
  std::string script;
};

// A callback of the page and the number of the listener it was registered under.
struct ListeningCallback {
  std::uint64_t callback = 0;
  std::uint64_t listener = 0;
};

class EventBus {
 public:
  std::uint64_t listen(std::string event, std::optional<std::string> target, std::string window_label,
                       std::string webview_label, DocumentId document, std::uint64_t callback);
  // Only the document that registered a listener can remove it.
  bool unlisten(std::string_view event, std::uint64_t id, DocumentId document);
  // Drops every listener of a window that has gone.
  void forget_window(std::string_view window_label);
  // Drops every listener of a document that has gone.
  void forget_document(DocumentId document);

  // The scripts that deliver `event` to its listeners, one per document, in the order the
  // documents' first listeners were registered; `to` restricts it to one target label.
  std::vector<EventDelivery> deliveries(std::string_view event, const nlohmann::json& payload,
                                        const std::optional<std::string>& to) const;

  std::size_t size() const { return listeners_.size(); }

  // The script that calls each of `callbacks`, in order, with {event, id: its listener, payload}.
  // `payload_json` is JSON text, which is also a script expression.
  static std::string delivery_script(std::string_view event, const std::vector<ListeningCallback>& callbacks,
                                     std::string_view payload_json);

 private:
  std::uint64_t next_ = 1;
  std::vector<EventListener> listeners_;
};

// Event names: letters, digits and "-", "/", ":", "_"; not empty.
bool is_valid_event_name(std::string_view name);

}  // namespace quillmar::shell
