// quillmar_bridge_floor: the least a page -> UI process -> page round trip can cost on WebKitGTK,
// the floor bench/bridge_bench.sh measures the launcher's bridge against.
//
// One window, one web view, and the web-process extension of bench/bridge_floor_extension.cpp,
// which gives every frame `window.__quillmar_floor(text)`: the text travels to this process as a
// WebKitUserMessage and is sent straight back as the reply. Nothing here decodes, checks or
// dispatches anything; whatever the launcher does beyond this is what its bridge adds.
//
//   quillmar_bridge_floor URL [EXTENSIONS_DIR]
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

std::string folder_of_this_program() {
  char path[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (n <= 0) return ".";
  std::string text(path, static_cast<std::size_t>(n));
  auto slash = text.rfind('/');
  return slash == std::string::npos ? std::string(".") : text.substr(0, slash);
}

void on_initialize_web_extensions(WebKitWebContext* context, gpointer folder) {
  webkit_web_context_set_web_extensions_directory(context, static_cast<const char*>(folder));
}

// The echo: the request's own parameters go back as the reply, untouched.
gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer) {
  if (std::strcmp(webkit_user_message_get_name(message), SEND_MESSAGE) != 0) return FALSE;
  GVariant* parameters = webkit_user_message_get_parameters(message);
  webkit_user_message_send_reply(message, webkit_user_message_new(REPLY_MESSAGE, parameters));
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
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: quillmar_bridge_floor URL [EXTENSIONS_DIR]\n");
    return 2;
  }
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "quillmar_bridge_floor: cannot open the display\n");
    return 1;
  }
  std::string extensions = argc == 3 ? argv[2] : folder_of_this_program() + "/bridge-floor-extensions";
  // Must be connected before the first web view exists, which starts the first web process.
  g_signal_connect(webkit_web_context_get_default(), "initialize-web-extensions",
                   G_CALLBACK(&on_initialize_web_extensions), const_cast<char*>(extensions.c_str()));

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), WINDOW_TITLE);
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "user-message-received", G_CALLBACK(&on_user_message), nullptr);
  g_signal_connect(window, "delete-event", G_CALLBACK(&on_delete), nullptr);
  g_unix_signal_add(SIGTERM, &quit_loop, nullptr);
  g_unix_signal_add(SIGINT, &quit_loop, nullptr);

  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_widget_show_all(window);
  gtk_main();

  // Releasing the web view ends its web process, so nothing of ours outlives the program.
  gtk_widget_destroy(window);
  return 0;
}
