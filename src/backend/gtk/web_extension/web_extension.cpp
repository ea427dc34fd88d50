// The web-process extension: installs the bridge in every frame and carries page requests to the
// UI process.
//
// WebKit loads this library into its web processes. On every frame's window-object-cleared it
// evaluates the page side of the bridge with a native `send` bound to that frame. `send` forwards
// the page's text as a WebKitUserMessage together with the frame's own address, which the page has
// no way to change, and settles the page's promise with the UI process's reply. A request the UI
// process leaves unanswered (a wrong key) settles nothing: the page gets no answer at all.
#include <webkit2/webkit-web-extension.h>

#include <memory>

#include "page_bridge_js.h"

namespace {

WebKitWebExtension* g_extension = nullptr;
char* g_key = nullptr;

// What `send` needs to find its frame again; the frame may be gone by the time it is called.
struct FrameRef {
  GWeakRef frame;
  guint64 page_id;
};

void destroy_frame_ref(gpointer data) {
  auto* ref = static_cast<FrameRef*>(data);
  g_weak_ref_clear(&ref->frame);
  delete ref;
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

gchar* valid_utf8(const char* text) { return g_utf8_make_valid(text != nullptr ? text : "", -1); }

void native_send(const char* key, const char* payload, JSCValue* resolve, JSCValue* reject, gpointer data) {
  auto* ref = static_cast<FrameRef*>(data);
  auto* frame = static_cast<WebKitFrame*>(g_weak_ref_get(&ref->frame));
  if (frame == nullptr) return;
  WebKitWebPage* page = webkit_web_extension_get_page(g_extension, ref->page_id);
  if (page == nullptr) {
    g_object_unref(frame);
    return;
  }
  gchar* safe_key = valid_utf8(key);
  gchar* safe_uri = valid_utf8(webkit_frame_get_uri(frame));
  gchar* safe_payload = valid_utf8(payload);
  WebKitUserMessage* message =
      webkit_user_message_new("quillmar-invoke", g_variant_new("(sss)", safe_key, safe_uri, safe_payload));
  g_free(safe_key);
  g_free(safe_uri);
  g_free(safe_payload);
  auto* pending = new PendingReply{JSC_VALUE(g_object_ref(resolve)), JSC_VALUE(g_object_ref(reject))};
  webkit_web_page_send_message_to_view(page, message, nullptr, &on_reply, pending);
  g_object_unref(frame);
}

void report_exception(JSCContext* context) {
  if (JSCException* exception = jsc_context_get_exception(context)) {
    g_warning("quillmar bridge: %s", jsc_exception_get_message(exception));
    jsc_context_clear_exception(context);
  }
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  auto* ref = new FrameRef;
  g_weak_ref_init(&ref->frame, frame);
  ref->page_id = webkit_web_page_get_id(page);

  JSCValue* send = jsc_value_new_function(context, nullptr, G_CALLBACK(native_send), ref, &destroy_frame_ref,
                                          G_TYPE_NONE, 4, G_TYPE_STRING, G_TYPE_STRING, JSC_TYPE_VALUE, JSC_TYPE_VALUE);
  JSCValue* install = jsc_context_evaluate(context, quillmar::web_extension::PAGE_BRIDGE_JS, -1);
  JSCValue* key = jsc_value_new_string(context, g_key != nullptr ? g_key : "");
  if (install != nullptr && jsc_value_is_function(install)) {
    JSCValue* result = jsc_value_function_call(install, JSC_TYPE_VALUE, send, JSC_TYPE_VALUE, key, G_TYPE_NONE);
    if (result != nullptr) g_object_unref(result);
  }
  report_exception(context);
  g_object_unref(key);
  if (install != nullptr) g_object_unref(install);
  g_object_unref(send);
  g_object_unref(context);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                               const GVariant* user_data) {
  g_extension = extension;
  auto* data = const_cast<GVariant*>(user_data);
  if (data != nullptr && g_variant_is_of_type(data, G_VARIANT_TYPE_STRING)) {
    g_key = g_variant_dup_string(data, nullptr);
  }
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(&on_window_object_cleared), nullptr);
}
