// The web-process extension of quillmar_bridge_floor: the least a per-frame native entry point
// needs to carry a page's text to the UI process and its reply back.
//
// On every frame's window-object-cleared it defines `window.__quillmar_floor(text)`, a function
// returning a Promise, around a native `send(text, resolve, reject)` bound to the frame's page.
// `send` wraps the text in a WebKitUserMessage; the reply's string settles the Promise. The
// Promise is made in page script exactly as the launcher's bridge makes its own, so the two differ
// only in what the launcher does on top of this path.
#include <webkit2/webkit-web-extension.h>

#include <memory>

namespace {

constexpr const char* SEND_MESSAGE = "floor-send";

WebKitWebExtension* g_extension = nullptr;

constexpr const char* INSTALL_JS = R"js(
(function (send) {
  'use strict';
  Object.defineProperty(window, '__quillmar_floor', {
    value: function (text) {
      return new Promise(function (resolve, reject) { send(String(text), resolve, reject); });
    }
  });
})
)js";

// The page's resolve and reject functions, held until the reply comes.
struct PendingReply {
  PendingReply(JSCValue* resolve_function, JSCValue* reject_function)
      : resolve(JSC_VALUE(g_object_ref(resolve_function))), reject(JSC_VALUE(g_object_ref(reject_function))) {}
  ~PendingReply() {
    g_object_unref(resolve);
    g_object_unref(reject);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  JSCValue* resolve;
  JSCValue* reject;
};

void settle(JSCValue* function, JSCValue* argument) {
  JSCValue* result = jsc_value_function_call(function, JSC_TYPE_VALUE, argument, G_TYPE_NONE);
  if (result != nullptr) g_object_unref(result);
}

void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingReply> pending(static_cast<PendingReply*>(data));
  GError* error = nullptr;
  WebKitUserMessage* reply = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);
  JSCContext* context = jsc_value_get_context(pending->resolve);
  if (reply != nullptr) {
    GVariant* parameters = webkit_user_message_get_parameters(reply);
    const char* text = "";
    if (parameters != nullptr && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(s)"))) {
      g_variant_get(parameters, "(&s)", &text);
    }
    JSCValue* value = jsc_value_new_string(context, text);
    settle(pending->resolve, value);
    g_object_unref(value);
    g_object_unref(reply);
  } else {
    JSCValue* value = jsc_value_new_string(context, error != nullptr ? error->message : "no reply");
    settle(pending->reject, value);
    g_object_unref(value);
    g_clear_error(&error);
  }
}

void native_send(const char* text, JSCValue* resolve, JSCValue* reject, gpointer page_id) {
  WebKitWebPage* page = webkit_web_extension_get_page(g_extension, GPOINTER_TO_SIZE(page_id));
  if (page == nullptr) return;
  WebKitUserMessage* message = webkit_user_message_new(SEND_MESSAGE, g_variant_new("(s)", text != nullptr ? text : ""));
  // Owned by on_reply from here on, which WebKit calls once, with the reply or an error.
  auto pending = std::make_unique<PendingReply>(resolve, reject);
  webkit_web_page_send_message_to_view(page, message, nullptr, &on_reply, pending.release());
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  // Page ids are 64-bit, and so are pointers on every machine this benchmark runs on.
  static_assert(sizeof(gpointer) >= sizeof(guint64));
  JSCValue* send = jsc_value_new_function(context, nullptr, G_CALLBACK(&native_send),
                                          GSIZE_TO_POINTER(webkit_web_page_get_id(page)), nullptr, G_TYPE_NONE, 3,
                                          G_TYPE_STRING, JSC_TYPE_VALUE, JSC_TYPE_VALUE);
  JSCValue* install = jsc_context_evaluate(context, INSTALL_JS, -1);
  if (install != nullptr && jsc_value_is_function(install)) {
    JSCValue* result = jsc_value_function_call(install, JSC_TYPE_VALUE, send, G_TYPE_NONE);
    if (result != nullptr) g_object_unref(result);
  }
  if (JSCException* exception = jsc_context_get_exception(context)) {
    g_warning("bridge floor: %s", jsc_exception_get_message(exception));
    jsc_context_clear_exception(context);
  }
  if (install != nullptr) g_object_unref(install);
  g_object_unref(send);
  g_object_unref(context);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_extension = extension;
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(&on_window_object_cleared), nullptr);
}
