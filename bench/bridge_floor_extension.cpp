// The web-process extension of quillmar_bridge_floor: the least a per-frame native entry point
// needs to carry a page's text to the UI process and its reply back.
//
// On every frame's window-object-cleared it defines functions `(text) => Promise` settled by the
// UI process's reply, one for each way of making the Promise:
// - window.__quillmar_floor_reply: in page script, `new Promise((resolve, reject) =>
//   send(text, resolve, reject))` around a native `send`;
// - window.__quillmar_floor_native_promise: the native function makes the Promise itself
//   (jsc_value_new_promise), with no page script in between, the way the launcher's bridge makes
//   its own.
// Either way the text goes to the UI process as one WebKitUserMessage with a reply, whose string
// settles the Promise. The UI process's initialization data names the way it measures ("reply",
// "native-promise"), which also becomes window.__quillmar_floor; "all" installs both without
// that name, "script-handler" (a way bridge_floor.cpp makes without an extension) neither.
#include <webkit2/webkit-web-extension.h>

#include <cstring>
#include <memory>

namespace {

constexpr const char* SEND_MESSAGE = "floor-send";

WebKitWebExtension* g_extension = nullptr;
bool g_reply = true, g_native = false;  // which ways to install
const char* g_measured = "__quillmar_floor_reply";  // the one that is also __quillmar_floor, or null

constexpr const char* INSTALL_JS = R"js(
(function (sendWithFunctions, sendForPromise, measured) {
  'use strict';
  var ways = {};
  if (sendWithFunctions) {
    ways.__quillmar_floor_reply = function (text) {
      return new Promise(function (resolve, reject) { sendWithFunctions(String(text), resolve, reject); });
    };
  }
  if (sendForPromise) ways.__quillmar_floor_native_promise = sendForPromise;
  for (var name in ways) Object.defineProperty(window, name, { value: ways[name] });
  if (measured) Object.defineProperty(window, '__quillmar_floor', { value: ways[measured] });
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

void send_text(gpointer page_id, const char* text, JSCValue* resolve, JSCValue* reject) {
  WebKitWebPage* page = webkit_web_extension_get_page(g_extension, GPOINTER_TO_SIZE(page_id));
  if (page == nullptr) return;
  WebKitUserMessage* message = webkit_user_message_new(SEND_MESSAGE, g_variant_new("(s)", text != nullptr ? text : ""));
  // Owned by on_reply from here on, which WebKit calls once, with the reply or an error.
  auto pending = std::make_unique<PendingReply>(resolve, reject);
  webkit_web_page_send_message_to_view(page, message, nullptr, &on_reply, pending.release());
}

void native_send(const char* text, JSCValue* resolve, JSCValue* reject, gpointer page_id) {
  send_text(page_id, text, resolve, reject);
}

struct Call {
  gpointer page_id;
  const char* text;
};

JSCValue* native_promise(const char* text, gpointer page_id) {
  JSCContext* context = jsc_context_get_current();
  Call call{page_id, text};
  // The executor runs inside jsc_value_new_promise, while `text` is still the caller's.
  return jsc_value_new_promise(
      context,
      [](JSCValue* resolve, JSCValue* reject, gpointer data) {
        auto* c = static_cast<Call*>(data);
        send_text(c->page_id, c->text, resolve, reject);
      },
      &call);
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  if (!g_reply && !g_native) return;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  // Page ids are 64-bit, and so are pointers on every machine this benchmark runs on.
  static_assert(sizeof(gpointer) >= sizeof(guint64));
  gpointer page_id = GSIZE_TO_POINTER(webkit_web_page_get_id(page));
  JSCValue* with_functions = g_reply ? jsc_value_new_function(context, nullptr, G_CALLBACK(&native_send), page_id,
                                                              nullptr, G_TYPE_NONE, 3, G_TYPE_STRING, JSC_TYPE_VALUE,
                                                              JSC_TYPE_VALUE)
                                     : jsc_value_new_null(context);
  JSCValue* for_promise = g_native ? jsc_value_new_function(context, nullptr, G_CALLBACK(&native_promise), page_id,
                                                            nullptr, JSC_TYPE_VALUE, 1, G_TYPE_STRING)
                                   : jsc_value_new_null(context);
  JSCValue* measured = g_measured ? jsc_value_new_string(context, g_measured) : jsc_value_new_null(context);
  JSCValue* install = jsc_context_evaluate(context, INSTALL_JS, -1);
  if (install != nullptr && jsc_value_is_function(install)) {
    JSCValue* result = jsc_value_function_call(install, JSC_TYPE_VALUE, with_functions, JSC_TYPE_VALUE, for_promise,
                                               JSC_TYPE_VALUE, measured, G_TYPE_NONE);
    if (result != nullptr) g_object_unref(result);
  }
  if (JSCException* exception = jsc_context_get_exception(context)) {
    g_warning("bridge floor: %s", jsc_exception_get_message(exception));
    jsc_context_clear_exception(context);
  }
  if (install != nullptr) g_object_unref(install);
  g_object_unref(measured);
  g_object_unref(for_promise);
  g_object_unref(with_functions);
  g_object_unref(context);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                               const GVariant* user_data) {
  g_extension = extension;
  auto* data = const_cast<GVariant*>(user_data);
  if (data != nullptr && g_variant_is_of_type(data, G_VARIANT_TYPE_STRING)) {
    const char* way = g_variant_get_string(data, nullptr);
    g_reply = std::strcmp(way, "reply") == 0 || std::strcmp(way, "all") == 0;
    g_native = std::strcmp(way, "native-promise") == 0 || std::strcmp(way, "all") == 0;
    g_measured = std::strcmp(way, "reply") == 0            ? "__quillmar_floor_reply"
                 : std::strcmp(way, "native-promise") == 0 ? "__quillmar_floor_native_promise"
                                                           : nullptr;
  }
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(&on_window_object_cleared), nullptr);
}
