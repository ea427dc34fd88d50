// quillmar_bridge_floor: the least a page -> UI process -> page round trip can cost on WebKitGTK,
// the floor bench/bridge_bench.sh measures the launcher's bridge against.
//
// One window, one web view, and every frame gets `window.__quillmar_floor(text)`, a function
// returning a Promise that this process settles with the text it was sent. Nothing here decodes,
// checks or dispatches anything; whatever the launcher does beyond this is what its bridge adds.
// WebKitGTK offers three ways for a page to reach the UI process and hear back, and --way picks
// the one that is window.__quillmar_floor, so that bench/bridge_bench.sh can show which is
// cheapest:
// - reply (the default): the web-process extension of bench/bridge_floor_extension.cpp makes the
//   Promise in page script around a native function, which sends the text as a WebKitUserMessage;
//   this process echoes its parameters as the reply (window.__quillmar_floor_reply);
// - native-promise: the same message, but the extension's native function makes the Promise
//   itself with jsc_value_new_promise (window.__quillmar_floor_native_promise);
// - script-handler: no extension: a script message handler with reply
//   (window.webkit.messageHandlers.quillmarFloor.postMessage resolves with what this process
//   returns), window.__quillmar_floor_script_handler a page script around it.
// --way all installs the three under their own names only, for one page to time them in turn.
//
//   quillmar_bridge_floor [--way reply|native-promise|script-handler|all] URL [EXTENSIONS_DIR]
//
// EXTENSIONS_DIR defaults to bridge-floor-extensions/ beside this program. The program ends when
// its window is asked to close (x11-close-window "Quillmar bridge floor") or on SIGTERM/SIGINT.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include <unistd.h>

namespace {

constexpr const char* WINDOW_TITLE = "Quillmar bridge floor";
constexpr const char* SEND_MESSAGE = "floor-send";
constexpr const char* REPLY_MESSAGE = "floor-reply";
constexpr const char* HANDLER = "quillmarFloor";
constexpr const char* HANDLER_JS =
    "Object.defineProperty(window, '__quillmar_floor_script_handler', { value: function (text) {"
    " return window.webkit.messageHandlers.quillmarFloor.postMessage(String(text)); } });";
constexpr const char* HANDLER_MEASURED_JS =
    "Object.defineProperty(window, '__quillmar_floor', { value: window.__quillmar_floor_script_handler });";

std::string folder_of_this_program() {
  char path[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (n <= 0) return ".";
  std::string text(path, static_cast<std::size_t>(n));
  auto slash = text.rfind('/');
  return slash == std::string::npos ? std::string(".") : text.substr(0, slash);
}

struct ExtensionSetup {
  std::string folder;
  std::string way;
};

void on_initialize_web_extensions(WebKitWebContext* context, gpointer data) {
  auto* setup = static_cast<ExtensionSetup*>(data);
  webkit_web_context_set_web_extensions_directory(context, setup->folder.c_str());
  webkit_web_context_set_web_extensions_initialization_user_data(context, g_variant_new_string(setup->way.c_str()));
}

// The echo: the request's own parameters go back as the reply, untouched.
gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer) {
  if (std::strcmp(webkit_user_message_get_name(message), SEND_MESSAGE) != 0) return FALSE;
  GVariant* parameters = webkit_user_message_get_parameters(message);
  webkit_user_message_send_reply(message, webkit_user_message_new(REPLY_MESSAGE, parameters));
  return TRUE;
}

// The script handler's echo: the page's own value goes back as the Promise's result.
gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  webkit_script_message_reply_return_value(reply, value);
  return TRUE;
}

gboolean quit_loop(gpointer) {
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer) {
  gtk_main_quit();
  return TRUE;  // destroyed below, after the loop, like on a signal
}

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "quillmar_bridge_floor: cannot open the display\n");
    return 1;
  }
  ExtensionSetup setup{"", "reply"};
  int first = 1;
  if (argc > 2 && std::strcmp(argv[1], "--way") == 0) {
    setup.way = argv[2];
    first = 3;
  }
  const bool known_way =
      setup.way == "reply" || setup.way == "native-promise" || setup.way == "script-handler" || setup.way == "all";
  if (!known_way || argc - first < 1 || argc - first > 2) {
    std::fprintf(stderr,
                 "usage: quillmar_bridge_floor [--way reply|native-promise|script-handler|all] URL [EXTENSIONS_DIR]\n");
    return 2;
  }
  const char* url = argv[first];
  setup.folder = argc - first == 2 ? argv[first + 1] : folder_of_this_program() + "/bridge-floor-extensions";
  // Must be connected before the first web view exists, which starts the first web process.
  g_signal_connect(webkit_web_context_get_default(), "initialize-web-extensions",
                   G_CALLBACK(&on_initialize_web_extensions), &setup);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), WINDOW_TITLE);
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  if (setup.way == "script-handler" || setup.way == "all") {
    webkit_user_content_manager_register_script_message_handler_with_reply(content, HANDLER, nullptr);
    g_signal_connect(content, "script-message-with-reply-received", G_CALLBACK(&on_script_message), nullptr);
    std::string install = HANDLER_JS;
    if (setup.way == "script-handler") install += HANDLER_MEASURED_JS;
    WebKitUserScript* script = webkit_user_script_new(install.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
  g_object_unref(content);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "user-message-received", G_CALLBACK(&on_user_message), nullptr);
  g_signal_connect(window, "delete-event", G_CALLBACK(&on_delete), nullptr);
  g_unix_signal_add(SIGTERM, &quit_loop, nullptr);
  g_unix_signal_add(SIGINT, &quit_loop, nullptr);

  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url);
  gtk_widget_show_all(window);
  gtk_main();

  // Releasing the web view ends its web process, so nothing of ours outlives the program.
  gtk_widget_destroy(window);
  return 0;
}
