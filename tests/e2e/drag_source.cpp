// quillmar_drag_source FILE X Y: a window titled "DragSource" at (X, Y) that offers FILE as a
// file drag (text/uri-list), so a test can drag a real file onto the launcher's window with the
// mouse, as a file manager would.
//
// It says on standard output, one line each as it happens, what of the mouse reached it and how
// the drag goes: "press X Y" and "motion X Y" (the pointer's position on the screen), "drag-begin",
// "accepted" (the window below the pointer takes the drag) and "drag-end". A test moves the
// pointer a step at a time and waits for each step to arrive. During the drag GTK takes the
// pointer's motions itself; each one moves the drag's icon to the pointer, and the icon's move is
// what says where the pointer was seen.
#include <gtk/gtk.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string g_uri;
GdkDragContext* g_drag = nullptr;
// Where the drag's icon lies from the pointer: its top-left corner is at the pointer minus this.
constexpr int ICON_HOT_X = -2, ICON_HOT_Y = -2;

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

std::string at(double x_root, double y_root) {
  return std::to_string(std::lround(x_root)) + " " + std::to_string(std::lround(y_root));
}

// Sees every event GTK passes on: the pointer's before the drag begins, and the drag icon's moves
// during it.
void on_event(GdkEvent* event, gpointer) {
  if (event->type == GDK_BUTTON_PRESS) say("press " + at(event->button.x_root, event->button.y_root));
  if (event->type == GDK_MOTION_NOTIFY) say("motion " + at(event->motion.x_root, event->motion.y_root));
  if (event->type == GDK_CONFIGURE && g_drag != nullptr &&
      event->configure.window == gdk_drag_context_get_drag_window(g_drag)) {
    say("motion " + at(event->configure.x + ICON_HOT_X, event->configure.y + ICON_HOT_Y));
  }
  gtk_main_do_event(event);
}

void on_action_changed(GdkDragContext*, GdkDragAction action, gpointer) {
  if (action != 0) say("accepted");
}

void on_drag_begin(GtkWidget*, GdkDragContext* context, gpointer) {
  say("drag-begin");
  g_drag = context;
  gtk_drag_set_icon_name(context, "text-x-generic", ICON_HOT_X, ICON_HOT_Y);
  g_signal_connect(context, "action-changed", G_CALLBACK(&on_action_changed), nullptr);
}

void on_drag_end(GtkWidget*, GdkDragContext*, gpointer) {
  g_drag = nullptr;
  say("drag-end");
}

void on_drag_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* selection, guint, guint, gpointer) {
  const gchar* uris[] = {g_uri.c_str(), nullptr};
  gtk_selection_data_set_uris(selection, const_cast<gchar**>(uris));
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc != 4) return 2;
  gchar* uri = g_filename_to_uri(argv[1], nullptr, nullptr);
  if (uri == nullptr) return 2;
  g_uri = uri;
  g_free(uri);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "DragSource");
  gtk_window_set_default_size(GTK_WINDOW(window), 200, 200);
  gtk_window_move(GTK_WINDOW(window), std::atoi(argv[2]), std::atoi(argv[3]));
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(box), gtk_label_new("drag me"));
  gtk_container_add(GTK_CONTAINER(window), box);
  GtkTargetEntry targets[] = {{const_cast<gchar*>("text/uri-list"), 0, 0}};
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, targets, 1, GDK_ACTION_COPY);
  g_signal_connect(box, "drag-data-get", G_CALLBACK(&on_drag_data_get), nullptr);
  g_signal_connect(box, "drag-begin", G_CALLBACK(&on_drag_begin), nullptr);
  g_signal_connect(box, "drag-end", G_CALLBACK(&on_drag_end), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(&gtk_main_quit), nullptr);
  gdk_event_handler_set(&on_event, nullptr, nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
