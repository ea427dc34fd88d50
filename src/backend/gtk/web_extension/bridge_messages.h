// The messages between the web-process extension and the UI process, named once for both sides.
// The scripts the extension puts into documents are named in shell/page_scripts/page_scripts.h.
//
// Web process to UI process, each on the page's own message channel, so they arrive in order:
// - DOCUMENT_MESSAGE (t document, t top, t replaced, s origin): a document's bridge entry was
//   installed. `top` is the document of the page's top frame (the document itself for a top
//   document); `replaced` the document this one took the place of in its frame, 0 for none;
//   `origin` the document's security origin, serialized ("http://localhost:8787", "null"), read
//   before any of its scripts ran. It holds for every request of the document.
// - DOCUMENT_GONE_MESSAGE (t document): the document's frame went away.
// - INVOKE_MESSAGE (s key, s operation, s args, t document): a page request, its arguments at most
//   shell::MAX_REQUEST_BYTES (a longer one is refused in the web process and never sent); the UI
//   process answers with REPLY_MESSAGE (b ok, s body), or not at all.
// - LOG_MESSAGE (i pid, i level, s domain, s message), to the web context rather than a page: one of
//   the web process's GLib messages (GLib's, GTK's, WebKit's), at GLib's level, for the launcher's
//   log; `pid` is the web process's.
// UI process to web process:
// - DELIVER_MESSAGE (t document, s script): run a script in that document, if it is still there.
// - ARE_YOU_THERE_MESSAGE (no parameters), with a reply expected: the UI process's question
//   whether the page's thread still answers (backend/gtk/gtk_page_watch.h). The extension never
//   handles it, so the web process's main thread replies that nobody did: a thread stuck in a
//   script replies nothing.
#pragma once

#include <glib.h>

#include <optional>

#include "shell/request_limits.h"

namespace quillmar::web_extension {

inline constexpr const char* DOCUMENT_MESSAGE = "quillmar-document";
inline constexpr const char* DOCUMENT_GONE_MESSAGE = "quillmar-document-gone";
inline constexpr const char* INVOKE_MESSAGE = "quillmar-invoke";
inline constexpr const char* REPLY_MESSAGE = "quillmar-reply";
inline constexpr const char* DELIVER_MESSAGE = "quillmar-deliver";
inline constexpr const char* ARE_YOU_THERE_MESSAGE = "quillmar-are-you-there";
inline constexpr const char* LOG_MESSAGE = "quillmar-log";

// Each message's parameters, written and read only here: encode() gives a floating GVariant for
// webkit_user_message_new; decode_*() gives the fields of a message's parameters, or nothing when
// they are not of the message's form. The texts a decoded message holds are the parameters' own:
// they live as long as the message.

// GVariant texts must be UTF-8. What the engine and the shell hand over nearly always is already,
// so a text is checked in place and copied only to repair it.
class Utf8Text {
 public:
  // A text that ends with its NUL; null counts as empty.
  explicit Utf8Text(const char* text) {
    if (text == nullptr) {
      text_ = "";
    } else if (g_utf8_validate(text, -1, nullptr)) {
      text_ = text;
    } else {
      owned_ = g_utf8_make_valid(text, -1);
      text_ = owned_;
    }
  }
  ~Utf8Text() { g_free(owned_); }
  Utf8Text(const Utf8Text&) = delete;
  Utf8Text& operator=(const Utf8Text&) = delete;
  const char* get() const { return text_; }

 private:
  const char* text_ = nullptr;
  gchar* owned_ = nullptr;
};

struct DocumentInstalled {
  guint64 document = 0;
  guint64 top = 0;       // the document of the page's top frame: the document itself for a top one
  guint64 replaced = 0;  // the document this one took the place of in its frame; 0 for none
  const char* origin = "null";
};
inline GVariant* encode(const DocumentInstalled& m) {
  const Utf8Text origin(m.origin);
  return g_variant_new("(ttts)", m.document, m.top, m.replaced, origin.get());
}
inline std::optional<DocumentInstalled> decode_document_installed(GVariant* parameters) {
  if (parameters == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ttts)"))) return std::nullopt;
  DocumentInstalled m;
  g_variant_get(parameters, "(ttt&s)", &m.document, &m.top, &m.replaced, &m.origin);
  return m;
}

struct DocumentGone {
  guint64 document = 0;
};
inline GVariant* encode(const DocumentGone& m) { return g_variant_new("(t)", m.document); }
inline std::optional<DocumentGone> decode_document_gone(GVariant* parameters) {
  if (parameters == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(t)"))) return std::nullopt;
  DocumentGone m;
  g_variant_get(parameters, "(t)", &m.document);
  return m;
}

struct Invoke {
  const char* key = "";
  const char* operation = "";
  const char* args = "";  // the arguments' JSON text, at most shell::MAX_REQUEST_BYTES
  guint64 document = 0;
};
inline GVariant* encode(const Invoke& m) {
  const Utf8Text key(m.key), operation(m.operation), args(m.args);
  return g_variant_new("(ssst)", key.get(), operation.get(), args.get(), m.document);
}
inline std::optional<Invoke> decode_invoke(GVariant* parameters) {
  if (parameters == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssst)"))) return std::nullopt;
  Invoke m;
  g_variant_get(parameters, "(&s&s&st)", &m.key, &m.operation, &m.args, &m.document);
  return m;
}

struct Reply {
  bool ok = false;
  const char* body = "";  // the result's JSON text, or the refusal or error text
};
inline GVariant* encode(const Reply& m) {
  const Utf8Text body(m.body);
  return g_variant_new("(bs)", m.ok, body.get());
}
inline std::optional<Reply> decode_reply(GVariant* parameters) {
  if (parameters == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(bs)"))) return std::nullopt;
  gboolean ok = FALSE;
  const char* body = nullptr;
  g_variant_get(parameters, "(b&s)", &ok, &body);
  return Reply{ok != FALSE, body};
}

struct Deliver {
  guint64 document = 0;
  const char* script = "";
};
inline GVariant* encode(const Deliver& m) {
  const Utf8Text script(m.script);
  return g_variant_new("(ts)", m.document, script.get());
}
inline std::optional<Deliver> decode_deliver(GVariant* parameters) {
  if (parameters == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ts)"))) return std::nullopt;
  guint64 document = 0;
  const char* script = nullptr;
  g_variant_get(parameters, "(t&s)", &document, &script);
  return Deliver{document, script};
}

struct LogLine {
  gint32 pid = 0;
  GLogLevelFlags level = G_LOG_LEVEL_MESSAGE;
  const char* domain = "";
  const char* message = "";
};
inline GVariant* encode(const LogLine& m) {
  const Utf8Text domain(m.domain), message(m.message);
  return g_variant_new("(iiss)", m.pid, static_cast<gint32>(m.level), domain.get(), message.get());
}
inline std::optional<LogLine> decode_log_line(GVariant* parameters) {
  if (parameters == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(iiss)"))) return std::nullopt;
  gint32 level = 0;
  LogLine m;
  g_variant_get(parameters, "(ii&s&s)", &m.pid, &level, &m.domain, &m.message);
  m.level = static_cast<GLogLevelFlags>(level);
  return m;
}

// What every web process's extension is started with (the web context's initialization user
// data): the per-run bridge key, which only the extension's native code ever holds.
struct ExtensionStart {
  const char* key = "";
};
inline GVariant* encode(const ExtensionStart& m) {
  const Utf8Text key(m.key);
  return g_variant_new_string(key.get());
}
inline std::optional<ExtensionStart> decode_extension_start(const GVariant* data) {
  auto* variant = const_cast<GVariant*>(data);
  if (variant == nullptr || !g_variant_is_of_type(variant, G_VARIANT_TYPE_STRING)) return std::nullopt;
  return ExtensionStart{g_variant_get_string(variant, nullptr)};
}

}  // namespace quillmar::web_extension
