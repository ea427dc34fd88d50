// The web-process extension: installs the bridge in every document and carries its requests to
// the UI process.
//
// WebKit loads this library into its web processes. Each time a frame's window object is cleared
// for a new document, the extension names the document with a number of its own, reads the
// document's security origin before any of the document's scripts has run, tells the UI process
// about the document (see bridge_messages.h), and installs window.__quillmar for it. Neither step
// depends on anything the page's own script can reach, not even on a window whose object the
// engine keeps for the next document (an initial empty document gives way to a document of its
// origin in the same window object, with whatever a script of another document put on it):
// - the origin is read in a script world of the extension's own, where no page script runs;
// - window.__quillmar is made of native functions and objects made through JavaScriptCore's API,
//   never of anything looked up in the page's global (its Object.defineProperty, Promise, JSON,
//   ...), so nothing the bridge does calls the page's code, and the per-run key stays here: the
//   native send adds it.
// A request is sent with the document's number, never with anything the page could choose (the
// UI process learnt the document's origin with the document), and only while the document is
// still the one its frame shows: a function kept from a document that has gone gets no answer at
// all, as does a request the UI process leaves unanswered (a wrong key). A window the engine keeps
// for the next document keeps its one window.__quillmar, which speaks for that document from then
// on. Everything here runs on the web process's main thread.
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "bridge_messages.h"

namespace quillmar::web_extension {
namespace {

#ifdef QUILLMAR_BRIDGE_TEST_CHANNEL
constexpr bool WITH_TEST_CHANNEL = true;
#else
constexpr bool WITH_TEST_CHANNEL = false;
#endif

struct Unref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
// A GObject reference (JSCValue, JSCContext, ...), released with its owner.
template <class T>
using Ref = std::unique_ptr<T, Unref>;

struct Free {
  void operator()(gpointer text) const { g_free(text); }
};
using Text = std::unique_ptr<char, Free>;

WebKitWebExtension* g_extension = nullptr;
char* g_key = nullptr;
// The extension's own script world. No page script runs in it, so what a window shows there is
// the engine's: the document's origin, and the mark of the bridge entry installed in the window.
WebKitScriptWorld* g_own_world = nullptr;

// What one installed window.__quillmar speaks for. Its native functions share it, and so does the
// frame whose window it was installed in (FrameEntry).
struct BridgeEntry {
  guint64 document = 0;       // whose requests its functions make
  guint64 next_callback = 1;  // the number that document's next callback gets
};
using SharedEntry = std::shared_ptr<BridgeEntry>;

struct Callback {
  Ref<JSCValue> function;
  bool once = false;
};

struct DocumentRecord {
  GWeakRef frame;
  guint64 page_id = 0;
  // The document as the own world sees it: its defaultView says whether a frame still shows it
  // (a removed frame's document has none, before the frame object itself goes).
  Ref<JSCValue> own_document;
  // The document's callbacks by number: they go with the document.
  std::unordered_map<guint64, Callback> callbacks;
  ~DocumentRecord() { g_weak_ref_clear(&frame); }
};

// The entry installed in a frame's window and the mark it left in the extension's own world of
// that window: a window that still carries the mark is the one the entry was installed in.
struct FrameEntry {
  double mark = 0;
  SharedEntry entry;
};

// Every live document of this process, and the document each frame shows. Made once and never
// destroyed: the callbacks are the engine's values, which must not be released after the engine
// at exit.
auto& g_documents = *new std::unordered_map<guint64, std::unique_ptr<DocumentRecord>>();
auto& g_frame_documents = *new std::unordered_map<guint64, guint64>();
auto& g_frame_entries = *new std::unordered_map<guint64, FrameEntry>();
auto& g_watched_frames = *new std::unordered_set<guint64>();
auto& g_page_tops = *new std::unordered_map<guint64, guint64>();  // page id -> the document of its top frame
guint32 g_next_document = 0;
guint32 g_next_mark = 0;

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

void report_exception(JSCContext* context) {
  if (JSCException* exception = jsc_context_get_exception(context)) {
    g_warning("quillmar bridge: %s", jsc_exception_get_message(exception));
    jsc_context_clear_exception(context);
  }
}

// The record of a document that is still its frame's current one, or null when it has gone.
DocumentRecord* live_record(guint64 document) {
  auto it = g_documents.find(document);
  if (it == g_documents.end()) return nullptr;
  Ref<WebKitFrame> frame(static_cast<WebKitFrame*>(g_weak_ref_get(&it->second->frame)));
  if (!frame || current_document(webkit_frame_get_id(frame.get())) != document) return nullptr;
  return it->second.get();
}

bool still_shown(const DocumentRecord& record) {
  if (!record.own_document) return false;
  Ref<JSCValue> view(jsc_value_object_get_property(record.own_document.get(), "defaultView"));
  report_exception(jsc_value_get_context(record.own_document.get()));
  return view && jsc_value_is_object(view.get());
}

// The frame object goes when the frame leaves its page: its document goes with it.
void on_frame_finalized(gpointer data, GObject*) {
  auto frame_id = static_cast<guint64>(GPOINTER_TO_SIZE(data));
  g_watched_frames.erase(frame_id);
  g_frame_entries.erase(frame_id);
  guint64 document = current_document(frame_id);
  g_frame_documents.erase(frame_id);
  auto it = g_documents.find(document);
  if (it == g_documents.end()) return;
  guint64 page_id = it->second->page_id;
  g_documents.erase(it);
  send_to_view(page_id, webkit_user_message_new(DOCUMENT_GONE_MESSAGE, encode(DocumentGone{document})));
}

void call_with(JSCValue* function, JSCValue* argument) {
  Ref<JSCValue> result(jsc_value_function_call(function, JSC_TYPE_VALUE, argument, G_TYPE_NONE));
}

// --- Promises of the page's realm, made by the engine (never with the page's Promise) ---

// One that never settles: the answer to a function kept from a document that has gone.
JSCValue* unanswered(JSCContext* context) {
  return jsc_value_new_promise(context, [](JSCValue*, JSCValue*, gpointer) {}, nullptr);
}

// One rejected with `text`, as a string.
JSCValue* rejected(JSCContext* context, const char* text) {
  return jsc_value_new_promise(
      context,
      [](JSCValue*, JSCValue* reject, gpointer data) {
        Ref<JSCValue> reason(jsc_value_new_string(jsc_value_get_context(reject), static_cast<const char*>(data)));
        call_with(reject, reason.get());
      },
      const_cast<char*>(text));
}

// --- Requests ---

struct PendingReply {
  Ref<JSCValue> resolve;
  Ref<JSCValue> reject;
};

void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingReply> pending(static_cast<PendingReply*>(data));
  GError* error = nullptr;
  Ref<WebKitUserMessage> reply(
      webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error));
  if (!reply) {
    g_clear_error(&error);  // unanswered: the page hears nothing
    return;
  }
  auto answer = decode_reply(webkit_user_message_get_parameters(reply.get()));
  if (!answer) return;
  const bool ok = answer->ok;
  const char* body = answer->body;
  JSCContext* context = jsc_value_get_context(pending->resolve.get());
  Ref<JSCValue> value(ok ? jsc_value_new_from_json(context, body) : jsc_value_new_string(context, body));
  if (!value) value.reset(jsc_value_new_null(context));
  call_with(ok ? pending->resolve.get() : pending->reject.get(), value.get());
  report_exception(context);
}

struct Request {
  WebKitWebPage* page;
  guint64 document;
  const char* key;
  const char* operation;
  const char* args;
};

// One request of `document`, the arguments as JSON text: the Promise of its answer.
JSCValue* send_request(JSCContext* context, guint64 document, const char* key, const char* operation,
                       const char* args) {
  DocumentRecord* record = live_record(document);
  // A function kept from a document that has gone.
  if (record == nullptr || !still_shown(*record)) return unanswered(context);
  WebKitWebPage* page = webkit_web_extension_get_page(g_extension, record->page_id);
  if (page == nullptr) return unanswered(context);
  if (std::strlen(args) > shell::MAX_REQUEST_BYTES) {
    // Refused here, so an oversized request never costs the UI process anything.
    return rejected(context, shell::request_too_large_text().c_str());
  }
  Request request{page, document, key, operation, args};
  return jsc_value_new_promise(
      context,
      [](JSCValue* resolve, JSCValue* reject, gpointer data) {
        const auto& r = *static_cast<const Request*>(data);
        // The origin went to the UI process once, with the document; the number names it from here on.
        WebKitUserMessage* message =
            webkit_user_message_new(INVOKE_MESSAGE, encode(Invoke{r.key, r.operation, r.args, r.document}));
        auto* pending = new PendingReply{Ref<JSCValue>(JSC_VALUE(g_object_ref(resolve))),
                                         Ref<JSCValue>(JSC_VALUE(g_object_ref(reject)))};
        webkit_web_page_send_message_to_view(r.page, message, nullptr, &on_reply, pending);
      },
      &request);
}

// --- window.__quillmar's functions ---
//
// Each takes its arguments as they came (made variadic, so that no argument is converted to an
// object on the way: an `undefined` one would throw there, and have its stack reported, at every
// call) and the entry it belongs to. An exception left in the context when one returns is thrown
// to its caller.

// A call's arguments: undefined past the ones the caller gave.
class Arguments {
 public:
  explicit Arguments(GPtrArray* values) : values_(values) {}
  Arguments(const Arguments&) = delete;
  Arguments& operator=(const Arguments&) = delete;
  JSCValue* operator[](guint i) {
    if (values_ != nullptr && i < values_->len) return JSC_VALUE(g_ptr_array_index(values_, i));
    if (!undefined_) undefined_.reset(jsc_value_new_undefined(jsc_context_get_current()));
    return undefined_.get();
  }

 private:
  GPtrArray* values_;
  Ref<JSCValue> undefined_;
};

BridgeEntry& entry_of(gpointer data) { return **static_cast<SharedEntry*>(data); }

// String(value): its text, or null with the conversion's exception left in `context`.
Text string_of(JSCValue* value) { return Text(jsc_value_to_string(value)); }

// invoke(operation, args): the Promise of the answer to one request. The arguments go as the
// JSON text JSON.stringify writes for them ('{}' when left out, '' for what it leaves undefined);
// one it cannot write rejects with String(error) of its exception.
JSCValue* bridge_invoke(GPtrArray* values, gpointer data) {
  Arguments arguments(values);
  JSCValue* operation = arguments[0];
  JSCValue* args = arguments[1];
  const guint64 document = entry_of(data).document;
  JSCContext* context = jsc_value_get_context(operation);
  Text json;
  if (!jsc_value_is_undefined(args)) {
    json.reset(jsc_value_to_json(args, 0));
    if (JSCException* thrown = jsc_context_get_exception(context)) {
      Ref<JSCException> error(JSC_EXCEPTION(g_object_ref(thrown)));
      jsc_context_clear_exception(context);
      Text reason(jsc_exception_to_string(error.get()));
      if (!reason) return jsc_value_new_undefined(context);  // String(error) threw: so does invoke
      return rejected(context, reason.get());
    }
  }
  Text name = string_of(operation);
  if (!name) return jsc_value_new_undefined(context);
  const char* text = json ? json.get() : jsc_value_is_undefined(args) ? "{}" : "";
  return send_request(context, document, g_key != nullptr ? g_key : "", name.get(), text);
}

// sendWithKey(key, fullName, argsText), test builds only: a request with a key of the caller's
// choosing, so the tests can show that a wrong key goes unanswered.
JSCValue* bridge_send_with_key(GPtrArray* values, gpointer data) {
  Arguments arguments(values);
  JSCValue* key = arguments[0];
  JSCValue* operation = arguments[1];
  JSCValue* args = arguments[2];
  const guint64 document = entry_of(data).document;
  JSCContext* context = jsc_value_get_context(key);
  Text key_text = string_of(key);
  if (!key_text) return jsc_value_new_undefined(context);
  Text name = string_of(operation);
  if (!name) return jsc_value_new_undefined(context);
  Text args_text = string_of(args);
  if (!args_text) return jsc_value_new_undefined(context);
  return send_request(context, document, key_text.get(), name.get(), args_text.get());
}

// callback(fn, once): registers a function the shell may call back (event delivery) and returns
// its number. A document that has gone still numbers them, but keeps none.
JSCValue* bridge_callback(GPtrArray* values, gpointer data) {
  Arguments arguments(values);
  JSCValue* function = arguments[0];
  JSCValue* once = arguments[1];
  BridgeEntry& entry = entry_of(data);
  JSCContext* context = jsc_value_get_context(function);
  if (!jsc_value_is_object(function) || !jsc_value_is_function(function)) {
    jsc_context_throw_with_name(context, "TypeError", "callback needs a function");
    return jsc_value_new_undefined(context);
  }
  const guint64 id = entry.next_callback++;
  if (DocumentRecord* record = live_record(entry.document)) {
    record->callbacks[id] = Callback{Ref<JSCValue>(JSC_VALUE(g_object_ref(function))), jsc_value_to_boolean(once) != 0};
  }
  return jsc_value_new_number(context, static_cast<double>(id));
}

// The callback number `value` names, or 0 for a value that names none.
guint64 callback_number(JSCValue* value) {
  if (!jsc_value_is_number(value)) return 0;
  const double number = jsc_value_to_double(value);
  return number >= 1 && number <= 9007199254740991.0 && std::floor(number) == number ? static_cast<guint64>(number)
                                                                                     : 0;
}

// uncallback(id): forgets a callback.
void bridge_uncallback(GPtrArray* values, gpointer data) {
  Arguments arguments(values);
  if (DocumentRecord* record = live_record(entry_of(data).document)) {
    record->callbacks.erase(callback_number(arguments[0]));
  }
}

// __deliver(event, listeners, payload): one event for this document, from the shell's delivery
// script: the payload once, and for each callback that hears it [callback number, listener
// number]. Every callback gets an event object of its own, {event, id, payload}; one registered
// once is forgotten before it is called; one that throws doesn't keep the event from the others,
// and the first error is thrown again at the end.
void bridge_deliver(GPtrArray* values, gpointer data) {
  Arguments arguments(values);
  JSCValue* event = arguments[0];
  JSCValue* listeners = arguments[1];
  JSCValue* payload = arguments[2];
  const guint64 document = entry_of(data).document;
  JSCContext* context = jsc_value_get_context(event);
  Ref<JSCValue> length(jsc_value_object_get_property(listeners, "length"));
  if (jsc_context_get_exception(context) != nullptr) return;
  const double count = jsc_value_to_double(length.get());
  if (jsc_context_get_exception(context) != nullptr) return;
  Ref<JSCException> failure;
  for (guint i = 0; i < count; ++i) {
    Ref<JSCValue> pair(jsc_value_object_get_property_at_index(listeners, i));
    if (jsc_context_get_exception(context) != nullptr) return;
    Ref<JSCValue> number(jsc_value_object_get_property_at_index(pair.get(), 0));
    if (jsc_context_get_exception(context) != nullptr) return;
    DocumentRecord* record = live_record(document);
    if (record == nullptr) continue;
    auto it = record->callbacks.find(callback_number(number.get()));
    if (it == record->callbacks.end()) continue;
    Ref<JSCValue> function(JSC_VALUE(g_object_ref(it->second.function.get())));
    if (it->second.once) record->callbacks.erase(it);
    Ref<JSCValue> listener(jsc_value_object_get_property_at_index(pair.get(), 1));
    if (jsc_context_get_exception(context) == nullptr) {
      // Defined, not assigned: no setter of the page's Object.prototype runs.
      Ref<JSCValue> heard(jsc_value_new_object(context, nullptr, nullptr));
      const auto flags = static_cast<JSCValuePropertyFlags>(JSC_VALUE_PROPERTY_CONFIGURABLE |
                                                            JSC_VALUE_PROPERTY_ENUMERABLE |
                                                            JSC_VALUE_PROPERTY_WRITABLE);
      jsc_value_object_define_property_data(heard.get(), "event", flags, event);
      jsc_value_object_define_property_data(heard.get(), "id", flags, listener.get());
      jsc_value_object_define_property_data(heard.get(), "payload", flags, payload);
      call_with(function.get(), heard.get());
    }
    if (JSCException* thrown = jsc_context_get_exception(context)) {
      if (!failure) failure.reset(JSC_EXCEPTION(g_object_ref(thrown)));
      jsc_context_clear_exception(context);
    }
  }
  if (failure) jsc_context_throw_exception(context, failure.get());
}

// --- Installation ---

// A native function of `context` bound to `entry`, with the `length` a page would see on the
// script function of the same parameters.
Ref<JSCValue> entry_function(JSCContext* context, const char* name, GCallback callback, const SharedEntry& entry,
                             GType return_type, guint parameters) {
  Ref<JSCValue> function(jsc_value_new_function_variadic(
      context, name, callback, new SharedEntry(entry), [](gpointer data) { delete static_cast<SharedEntry*>(data); },
      return_type));
  Ref<JSCValue> length(jsc_value_new_number(context, parameters));
  jsc_value_object_define_property_data(function.get(), "length", JSC_VALUE_PROPERTY_CONFIGURABLE, length.get());
  return function;
}

// Defines window.__quillmar in `context`, the document's window, for `entry`: a frozen object of
// read-only, non-configurable functions, itself read-only, non-configurable and not enumerable.
// `own` is the extension's own world of the same window, whose Object.freeze makes it frozen.
void install_entry(JSCContext* context, JSCContext* own, const SharedEntry& entry) {
  Ref<JSCValue> api(jsc_value_new_object(context, nullptr, nullptr));
  struct Member {
    const char* name;
    GCallback callback;
    GType return_type;
    guint parameters;
    bool enumerable;
    bool test_channel;  // only in builds with the test channel
  };
  const Member members[] = {
      {"invoke", G_CALLBACK(&bridge_invoke), JSC_TYPE_VALUE, 2, true, false},
      {"callback", G_CALLBACK(&bridge_callback), JSC_TYPE_VALUE, 2, true, false},
      {"uncallback", G_CALLBACK(&bridge_uncallback), G_TYPE_NONE, 1, true, false},
      {"sendWithKey", G_CALLBACK(&bridge_send_with_key), JSC_TYPE_VALUE, 3, false, true},
      {"__deliver", G_CALLBACK(&bridge_deliver), G_TYPE_NONE, 3, false, false},
  };
  for (const Member& member : members) {
    if (member.test_channel && !WITH_TEST_CHANNEL) continue;
    Ref<JSCValue> function =
        entry_function(context, member.name, member.callback, entry, member.return_type, member.parameters);
    jsc_value_object_define_property_data(
        api.get(), member.name,
        member.enumerable ? JSC_VALUE_PROPERTY_ENUMERABLE : static_cast<JSCValuePropertyFlags>(0), function.get());
  }
  // The page's Object.freeze is the page's to replace; the own world's is the engine's.
  Ref<JSCValue> freeze(jsc_context_evaluate(own, "Object.freeze", -1));
  if (freeze && jsc_value_is_function(freeze.get())) {
    JSCValue* arguments[] = {api.get()};
    Ref<JSCValue> frozen(jsc_value_function_callv(freeze.get(), 1, arguments));
  }
  report_exception(own);
  Ref<JSCValue> window(jsc_context_get_global_object(context));
  jsc_value_object_define_property_data(window.get(), "__quillmar", static_cast<JSCValuePropertyFlags>(0), api.get());
  report_exception(context);
}

// The name of the mark an installed entry leaves on the own world's window.
constexpr const char* ENTRY_MARK = "bridgeEntryMark";

double entry_mark_of(JSCContext* own) {
  Ref<JSCValue> window(jsc_context_get_global_object(own));
  Ref<JSCValue> mark(jsc_value_object_get_property(window.get(), ENTRY_MARK));
  const double value = mark && jsc_value_is_number(mark.get()) ? jsc_value_to_double(mark.get()) : 0;
  report_exception(own);
  return value;
}

double leave_entry_mark(JSCContext* own) {
  const double mark = ++g_next_mark;
  Ref<JSCValue> window(jsc_context_get_global_object(own));
  Ref<JSCValue> value(jsc_value_new_number(own, mark));
  jsc_value_object_define_property_data(window.get(), ENTRY_MARK, static_cast<JSCValuePropertyFlags>(0), value.get());
  report_exception(own);
  return mark;
}

// The document's security origin as the engine serializes it; "null" for an opaque origin (a
// sandboxed frame, a sandbox policy, data:). Read in the own world, before any of the document's
// scripts has run: what a page put on the window (an `origin` or `self` of its own) is not there.
std::string origin_of(JSCContext* own) {
  Ref<JSCValue> value(jsc_context_evaluate(own, "self.origin", -1));
  std::string origin = "null";
  if (value && jsc_value_is_string(value.get())) {
    if (Text text = string_of(value.get())) origin = text.get();
  }
  report_exception(own);
  return origin;
}

// The default world's window-object-cleared. WebKit dispatches it for a world only once that
// world has a window proxy in the frame, so the own world is never waited for: asking for its
// context here makes it.
void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  Ref<JSCContext> context(webkit_frame_get_js_context_for_script_world(frame, world));
  Ref<JSCContext> own(webkit_frame_get_js_context_for_script_world(frame, g_own_world));
  const guint64 frame_id = webkit_frame_get_id(frame);
  const guint64 page_id = webkit_web_page_get_id(page);
  const guint64 document = new_document_id();
  const guint64 replaced = current_document(frame_id);
  const bool top = webkit_frame_is_main_frame(frame);

  auto record = std::make_unique<DocumentRecord>();
  g_weak_ref_init(&record->frame, frame);
  record->page_id = page_id;
  Ref<JSCValue> own_window(jsc_context_get_global_object(own.get()));
  record->own_document.reset(jsc_value_object_get_property(own_window.get(), "document"));
  const std::string origin = origin_of(own.get());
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
  send_to_view(page_id, webkit_user_message_new(DOCUMENT_MESSAGE, encode(DocumentInstalled{document, top_document,
                                                                                          replaced, origin.c_str()})));

  FrameEntry& installed = g_frame_entries[frame_id];
  if (installed.entry && installed.mark != 0 && entry_mark_of(own.get()) == installed.mark) {
    // The engine kept the window, and with it the entry installed for the document this one
    // replaced (its initial empty document, of the same origin): the entry speaks for this one now.
    installed.entry->document = document;
    installed.entry->next_callback = 1;
    return;
  }
  installed.entry = std::make_shared<BridgeEntry>();
  installed.entry->document = document;
  install_entry(context.get(), own.get(), installed.entry);
  installed.mark = leave_entry_mark(own.get());
}

// DELIVER_MESSAGE: a script for one document, run only while that document is there.
gboolean on_page_message(WebKitWebPage*, WebKitUserMessage* message, gpointer) {
  if (std::strcmp(webkit_user_message_get_name(message), DELIVER_MESSAGE) != 0) return FALSE;
  auto delivery = decode_deliver(webkit_user_message_get_parameters(message));
  if (!delivery) return TRUE;
  const char* script = delivery->script;
  DocumentRecord* record = live_record(delivery->document);
  if (record == nullptr) return TRUE;
  Ref<WebKitFrame> frame(static_cast<WebKitFrame*>(g_weak_ref_get(&record->frame)));
  if (!frame) return TRUE;
  Ref<JSCContext> context(webkit_frame_get_js_context(frame.get()));
  Ref<JSCValue> result(jsc_context_evaluate(context.get(), script, -1));
  report_exception(context.get());
  return TRUE;
}

// --- The web process's GLib messages, to the launcher's log ---
//
// GLib's, GTK's and WebKit's messages in this process go to the UI process, which writes them to the
// launcher's log in its line format like its own; what GLib's default writer would drop (debug and
// info of domains G_MESSAGES_DEBUG doesn't name) is dropped here too. A message of another thread
// is sent from the main thread, where the extension's IPC lives, in the order it came.

struct PendingLine {
  GLogLevelFlags level;
  std::string domain, message;
};

gboolean send_log_line(gpointer data) {
  std::unique_ptr<PendingLine> line(static_cast<PendingLine*>(data));
  if (g_extension != nullptr) {
    webkit_web_extension_send_message_to_context(
        g_extension,
        webkit_user_message_new(LOG_MESSAGE, encode(LogLine{static_cast<gint32>(::getpid()), line->level,
                                                             line->domain.c_str(), line->message.c_str()})),
        nullptr, nullptr, nullptr);
  }
  return G_SOURCE_REMOVE;
}

GLogWriterOutput forward_log(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer) {
  // A message while one is being forwarded (GLib's own about the sending) goes the default way.
  static thread_local bool forwarding = false;
  if (forwarding) return g_log_writer_default(level, fields, count, nullptr);
  auto line = std::make_unique<PendingLine>(PendingLine{level, {}, {}});
  for (gsize i = 0; i < count; ++i) {
    const GLogField& field = fields[i];
    if (field.value == nullptr) continue;
    const auto* text = static_cast<const char*>(field.value);
    const std::size_t length = field.length < 0 ? std::strlen(text) : static_cast<std::size_t>(field.length);
    if (std::strcmp(field.key, "GLIB_DOMAIN") == 0) line->domain.assign(text, length);
    if (std::strcmp(field.key, "MESSAGE") == 0) line->message.assign(text, length);
  }
  if (g_log_writer_default_would_drop(level, line->domain.empty() ? nullptr : line->domain.c_str())) {
    return G_LOG_WRITER_HANDLED;
  }
  // A fatal message ends the process before the UI could hear it: GLib writes it itself.
  if ((level & G_LOG_FLAG_FATAL) != 0 || (level & G_LOG_LEVEL_ERROR) != 0) {
    return g_log_writer_default(level, fields, count, nullptr);
  }
  forwarding = true;
  g_main_context_invoke(nullptr, &send_log_line, line.release());
  forwarding = false;
  return G_LOG_WRITER_HANDLED;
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
  g_own_world = webkit_script_world_new();
  g_log_set_writer_func(&forward_log, nullptr, nullptr);
  if (auto start = decode_extension_start(user_data)) g_key = g_strdup(start->key);
  g_signal_connect(extension, "page-created", G_CALLBACK(&on_page_created), nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(&on_window_object_cleared), nullptr);
}
