// The web-process extension: installs the bridge in every document and carries its requests to
// the UI process.
//
// WebKit loads this library into its web processes. Each time a frame's window object is cleared
// for a new document, the extension names the document with a number of its own, reads the
// document's security origin before any of the document's scripts has run, tells the UI process
// about the document (see bridge_messages.h), and evaluates the page side of the bridge
// (shell/page_scripts/page_scripts.h) with a native `send` bound to that document. A request is
// sent with the document's number, never with anything the page could choose (the UI process
// learnt the document's origin with the document), and only while the document is still the one
// its frame shows: a function kept from a document that has gone gets no answer at all, as does a
// request the UI process leaves unanswered (a wrong key). Everything here runs on the web
// process's main thread.
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "bridge_messages.h"
#include "shell/page_scripts/page_scripts.h"

namespace quillmar::web_extension {
namespace {

#ifdef QUILLMAR_BRIDGE_TEST_CHANNEL
constexpr bool WITH_TEST_CHANNEL = true;
#else
constexpr bool WITH_TEST_CHANNEL = false;
#endif

WebKitWebExtension* g_extension = nullptr;
char* g_key = nullptr;

struct DocumentRecord {
  GWeakRef frame;
  guint64 page_id = 0;
  ~DocumentRecord() { g_weak_ref_clear(&frame); }
};

// Every live document of this process, and the document each frame shows.
std::unordered_map<guint64, std::unique_ptr<DocumentRecord>> g_documents;
std::unordered_map<guint64, guint64> g_frame_documents;
std::unordered_set<guint64> g_watched_frames;
std::unordered_map<guint64, guint64> g_page_tops;  // page id -> the document of its top frame
guint32 g_next_document = 0;

// Unique across the web processes of one UI process: the process id above a counter.
guint64 new_document_id() { return (static_cast<guint64>(::getpid()) << 32) | ++g_next_document; }

void send_to_view(guint64 page_id, WebKitUserMessage* message) {
  WebKitWebPage* page = webkit_web_extension_get_page(g_extension, page_id);
  if (page == nullptr) {
    g_object_ref_sink(message);
    g_object_unref(message);
    return;
  }
  webkit_web_page_send_message_to_view(page, message, nullptr, nullptr, nullptr);
}

guint64 current_document(guint64 frame_id) {
  auto it = g_frame_documents.find(frame_id);
  return it == g_frame_documents.end() ? 0 : it->second;
}

// The frame a live document is shown in (a new reference), or null when it has gone.
WebKitFrame* frame_of(guint64 document, const DocumentRecord** record_out = nullptr) {
  auto it = g_documents.find(document);
  if (it == g_documents.end()) return nullptr;
  auto* frame = static_cast<WebKitFrame*>(g_weak_ref_get(&it->second->frame));
  if (frame == nullptr) return nullptr;
  if (current_document(webkit_frame_get_id(frame)) != document) {
    g_object_unref(frame);
    return nullptr;
  }
  if (record_out != nullptr) *record_out = it->second.get();
  return frame;
}

// The frame object goes when the frame leaves its page: its document goes with it.
void on_frame_finalized(gpointer data, GObject*) {
  auto frame_id = static_cast<guint64>(GPOINTER_TO_SIZE(data));
  g_watched_frames.erase(frame_id);
  guint64 document = current_document(frame_id);
  g_frame_documents.erase(frame_id);
  auto it = g_documents.find(document);
  if (it == g_documents.end()) return;
  guint64 page_id = it->second->page_id;
  g_documents.erase(it);
  send_to_view(page_id, webkit_user_message_new(DOCUMENT_GONE_MESSAGE, g_variant_new("(t)", document)));
}

struct PendingReply {
  JSCValue* resolve;
  JSCValue* reject;
  ~PendingReply() {
    g_object_unref(resolve);
    g_object_unref(reject);
  }
};

void call_with(JSCValue* function, JSCValue* argument) {
  JSCValue* result = jsc_value_function_call(function, JSC_TYPE_VALUE, argument, G_TYPE_NONE);
  if (result != nullptr) g_object_unref(result);
}

void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingReply> pending(static_cast<PendingReply*>(data));
  GError* error = nullptr;
  WebKitUserMessage* reply = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);
  if (reply == nullptr) {
    g_clear_error(&error);  // unanswered: the page hears nothing
    return;
  }
  GVariant* parameters = webkit_user_message_get_parameters(reply);
  if (parameters != nullptr && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(bs)"))) {
    gboolean ok = FALSE;
    const char* body = nullptr;
    g_variant_get(parameters, "(b&s)", &ok, &body);
    JSCContext* context = jsc_value_get_context(pending->resolve);
    JSCValue* value = ok ? jsc_value_new_from_json(context, body) : jsc_value_new_string(context, body);
    if (value == nullptr) value = jsc_value_new_null(context);
    call_with(ok ? pending->resolve : pending->reject, value);
    g_object_unref(value);
  }
  g_object_unref(reply);
}

// GVariant strings must be UTF-8. What JavaScriptCore hands over nearly always is already, so it
// is checked in place and copied only to repair it.
class Utf8Text {
 public:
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

void native_send(const char* key, const char* operation, const char* args, JSCValue* resolve, JSCValue* reject,
                 gpointer data) {
  const guint64 document = *static_cast<guint64*>(data);
  const DocumentRecord* record = nullptr;
  WebKitFrame* frame = frame_of(document, &record);
  if (frame == nullptr) return;  // kept from a document that has gone: no answer
  g_object_unref(frame);
  WebKitWebPage* page = webkit_web_extension_get_page(g_extension, record->page_id);
  if (page == nullptr) return;
  if (args != nullptr && std::strlen(args) > MAX_ARGS_BYTES) {
    // Refused here, so an oversized request never costs the UI process anything.
    JSCContext* context = jsc_value_get_context(reject);
    JSCValue* text = jsc_value_new_string(
        context, ("invalid request: larger than " + std::to_string(MAX_ARGS_BYTES) + " bytes").c_str());
    call_with(reject, text);
    g_object_unref(text);
    return;
  }
  // The origin went to the UI process once, with the document; the number names it from here on.
  const Utf8Text safe_key(key), safe_operation(operation), safe_args(args);
  WebKitUserMessage* message = webkit_user_message_new(
      INVOKE_MESSAGE, g_variant_new("(ssst)", safe_key.get(), safe_operation.get(), safe_args.get(), document));
  auto* pending = new PendingReply{JSC_VALUE(g_object_ref(resolve)), JSC_VALUE(g_object_ref(reject))};
  webkit_web_page_send_message_to_view(page, message, nullptr, &on_reply, pending);
}

void report_exception(JSCContext* context) {
  if (JSCException* exception = jsc_context_get_exception(context)) {
    g_warning("quillmar bridge: %s", jsc_exception_get_message(exception));
    jsc_context_clear_exception(context);
  }
}

// What `script` evaluates to in `context`, or null (its exception is left for report_exception).
JSCValue* evaluate(JSCContext* context, std::string_view script) {
  return jsc_context_evaluate(context, script.data(), static_cast<gssize>(script.size()));
}

// The document's security origin as the engine serializes it; "null" for an opaque origin (a
// sandboxed frame, a sandbox policy, data:). Read before any of the document's scripts has run.
std::string origin_of(JSCContext* context) {
  JSCValue* value = jsc_context_evaluate(context, "self.origin", -1);
  std::string origin = "null";
  if (value != nullptr && jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    origin = text;
    g_free(text);
  }
  if (value != nullptr) g_object_unref(value);
  report_exception(context);
  return origin;
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  const guint64 frame_id = webkit_frame_get_id(frame);
  const guint64 page_id = webkit_web_page_get_id(page);
  const guint64 document = new_document_id();
  const guint64 replaced = current_document(frame_id);
  const bool top = webkit_frame_is_main_frame(frame);

  auto record = std::make_unique<DocumentRecord>();
  g_weak_ref_init(&record->frame, frame);
  record->page_id = page_id;
  const std::string origin = origin_of(context);
  g_documents.erase(replaced);
  g_documents[document] = std::move(record);
  g_frame_documents[frame_id] = document;
  if (g_watched_frames.insert(frame_id).second) {
    g_object_weak_ref(G_OBJECT(frame), &on_frame_finalized, GSIZE_TO_POINTER(static_cast<gsize>(frame_id)));
  }
  if (top) {
    // The page's other documents went with the top document they belonged to.
    for (auto it = g_documents.begin(); it != g_documents.end();) {
      it = (it->first != document && it->second->page_id == page_id) ? g_documents.erase(it) : std::next(it);
    }
  }
  if (top) g_page_tops[page_id] = document;
  const guint64 top_document = g_page_tops[page_id];
  const Utf8Text safe_origin(origin.c_str());
  send_to_view(page_id, webkit_user_message_new(DOCUMENT_MESSAGE, g_variant_new("(ttts)", document, top_document,
                                                                                 replaced, safe_origin.get())));

  JSCValue* send = jsc_value_new_function(context, nullptr, G_CALLBACK(native_send), new guint64(document),
                                          [](gpointer data) { delete static_cast<guint64*>(data); }, G_TYPE_NONE, 5,
                                          G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING, JSC_TYPE_VALUE, JSC_TYPE_VALUE);
  // The shared part's function, handed to the backend's part with what this document's requests need.
  JSCValue* define = evaluate(context, shell::page_scripts::BRIDGE_SCRIPT);
  JSCValue* install = evaluate(context, shell::page_scripts::GTK_BRIDGE_SCRIPT);
  JSCValue* key = jsc_value_new_string(context, g_key != nullptr ? g_key : "");
  JSCValue* test_channel = jsc_value_new_boolean(context, WITH_TEST_CHANNEL);
  if (define != nullptr && jsc_value_is_function(define) && install != nullptr && jsc_value_is_function(install)) {
    JSCValue* result = jsc_value_function_call(install, JSC_TYPE_VALUE, define, JSC_TYPE_VALUE, send, JSC_TYPE_VALUE,
                                               key, JSC_TYPE_VALUE, test_channel, G_TYPE_NONE);
    if (result != nullptr) g_object_unref(result);
  }
  report_exception(context);
  g_object_unref(test_channel);
  g_object_unref(key);
  if (install != nullptr) g_object_unref(install);
  if (define != nullptr) g_object_unref(define);
  g_object_unref(send);
  g_object_unref(context);
}

// DELIVER_MESSAGE: a script for one document, run only while that document is there.
gboolean on_page_message(WebKitWebPage*, WebKitUserMessage* message, gpointer) {
  if (std::strcmp(webkit_user_message_get_name(message), DELIVER_MESSAGE) != 0) return FALSE;
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (parameters == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ts)"))) return TRUE;
  guint64 document = 0;
  const char* script = nullptr;
  g_variant_get(parameters, "(t&s)", &document, &script);
  WebKitFrame* frame = frame_of(document);
  if (frame == nullptr) return TRUE;
  JSCContext* context = webkit_frame_get_js_context(frame);
  JSCValue* result = jsc_context_evaluate(context, script, -1);
  if (result != nullptr) g_object_unref(result);
  report_exception(context);
  g_object_unref(context);
  g_object_unref(frame);
  return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(&on_page_message), nullptr);
}

}  // namespace
}  // namespace quillmar::web_extension

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                               const GVariant* user_data) {
  using namespace quillmar::web_extension;
  g_extension = extension;
  auto* data = const_cast<GVariant*>(user_data);
  if (data != nullptr && g_variant_is_of_type(data, G_VARIANT_TYPE_STRING)) {
    g_key = g_variant_dup_string(data, nullptr);
  }
  g_signal_connect(extension, "page-created", G_CALLBACK(&on_page_created), nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(&on_window_object_cleared), nullptr);
}
