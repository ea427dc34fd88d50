#include "backend/gtk/gtk_queries.h"

#include <memory>
#include <string>
#include <string_view>

namespace quillmar::backend::gtk {
namespace {

shell::Point physical(int x, int y, int scale) { return {x * scale, y * scale}; }
shell::Size physical_size(int width, int height, int scale) { return {width * scale, height * scale}; }

shell::MonitorInfo monitor_info(GdkMonitor* monitor) {
  GdkRectangle geometry{};
  GdkRectangle workarea{};
  gdk_monitor_get_geometry(monitor, &geometry);
  gdk_monitor_get_workarea(monitor, &workarea);
  int scale = gdk_monitor_get_scale_factor(monitor);

  shell::MonitorInfo info;
  // On X11 GDK gives the RandR output's name ("DP-1", "screen" on Xvfb) as the model.
  const char* model = gdk_monitor_get_model(monitor);
  info.name = model != nullptr ? model : "";
  info.position = physical(geometry.x, geometry.y, scale);
  info.size = physical_size(geometry.width, geometry.height, scale);
  info.work_area_position = physical(workarea.x, workarea.y, scale);
  info.work_area_size = physical_size(workarea.width, workarea.height, scale);
  info.scale_factor = scale;
  return info;
}

bool ends_with_ignoring_case(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         g_ascii_strncasecmp(text.data() + text.size() - suffix.size(), suffix.data(), suffix.size()) == 0;
}

}  // namespace

// A dark variant is asked for either by the setting or by the theme's name: "Adwaita-dark" in
// gtk-theme-name, or GTK_THEME=Adwaita:dark, which GTK applies without changing the setting.
std::string theme_of(GtkWidget* widget) {
  GtkSettings* settings = gtk_widget_get_settings(widget);
  gboolean prefer_dark = FALSE;
  gchar* name = nullptr;
  if (settings != nullptr) {
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name, nullptr);
  }
  std::unique_ptr<gchar, decltype(&g_free)> owned_name(name, &g_free);
  if (prefer_dark) return "dark";

  const char* forced = g_getenv("GTK_THEME");
  std::string_view theme = forced != nullptr && *forced != '\0' ? forced : (name != nullptr ? name : "");
  if (ends_with_ignoring_case(theme, "-dark") || ends_with_ignoring_case(theme, ":dark")) return "dark";
  return "light";
}

shell::WindowState read_window_state(GtkWindow* window, WebKitWebView* view, const WindowFlags& flags,
                                     shell::StateParts parts) {
  shell::WindowState state;
  GtkWidget* widget = GTK_WIDGET(window);
  GdkWindow* gdk_window = gtk_widget_get_window(widget);
  int scale = gdk_window != nullptr ? gdk_window_get_scale_factor(gdk_window) : gtk_widget_get_scale_factor(widget);

  const char* title = gtk_window_get_title(window);
  state.title = title != nullptr ? title : "";
  state.scale_factor = scale;

  if (gdk_window != nullptr) {
    // Positions and the monitor each cost requests to the X server: only when asked for.
    if (parts & shell::STATE_GEOMETRY) {
      int x = 0, y = 0;
      gdk_window_get_origin(gdk_window, &x, &y);
      state.client_position = physical(x, y, scale);
      state.client_size = physical_size(gdk_window_get_width(gdk_window), gdk_window_get_height(gdk_window), scale);
      GdkRectangle frame{};
      gdk_window_get_frame_extents(gdk_window, &frame);
      state.outer_position = physical(frame.x, frame.y, scale);
      state.outer_size = physical_size(frame.width, frame.height, scale);
    }

    GdkWindowState window_state = gdk_window_get_state(gdk_window);
    state.fullscreen = (window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    state.minimized = (window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    state.maximized = (window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    state.always_on_top = (window_state & GDK_WINDOW_STATE_ABOVE) != 0;

    if (parts & shell::STATE_MONITOR) {
      if (GdkMonitor* monitor = gdk_display_get_monitor_at_window(gdk_window_get_display(gdk_window), gdk_window)) {
        state.current_monitor = monitor_info(monitor);
      }
    }
  } else {
    // Never shown: no native window yet, so report what GTK will ask the window manager for.
    int x = 0, y = 0, width = 0, height = 0;
    gtk_window_get_position(window, &x, &y);
    gtk_window_get_size(window, &width, &height);
    state.client_position = state.outer_position = physical(x, y, scale);
    state.client_size = state.outer_size = physical_size(width, height, scale);
    state.maximized = gtk_window_is_maximized(window) != FALSE;
  }

  state.focused = gtk_window_is_active(window) != FALSE;
  state.decorated = gtk_window_get_decorated(window) != FALSE;
  state.resizable = gtk_window_get_resizable(window) != FALSE;
  state.closable = gtk_window_get_deletable(window) != FALSE;
  state.visible = gtk_widget_get_visible(widget) != FALSE;
  state.enabled = gtk_widget_get_sensitive(widget) != FALSE;
  state.maximizable = flags.maximizable;
  state.minimizable = flags.minimizable;
  state.always_on_top = state.always_on_top || flags.always_on_top;
  state.theme = theme_of(widget);

  // Before its first allocation a widget reports a placeholder 1 × 1; zero says "not laid out".
  if (view != nullptr && gtk_widget_get_realized(GTK_WIDGET(view))) {
    GtkWidget* view_widget = GTK_WIDGET(view);
    int x = 0, y = 0;
    // Widget coordinates are relative to the window's allocation, which client-side decorations
    // move away from the native window's origin.
    if (gtk_widget_translate_coordinates(view_widget, widget, 0, 0, &x, &y)) {
      GtkAllocation allocation{};
      gtk_widget_get_allocation(widget, &allocation);
      state.webview_position = physical(x + allocation.x, y + allocation.y, scale);
    }
    state.webview_size =
        physical_size(gtk_widget_get_allocated_width(view_widget), gtk_widget_get_allocated_height(view_widget), scale);
  }
  return state;
}

std::vector<shell::MonitorInfo> read_monitors() {
  std::vector<shell::MonitorInfo> monitors;
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return monitors;
  int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    if (GdkMonitor* monitor = gdk_display_get_monitor(display, i)) monitors.push_back(monitor_info(monitor));
  }
  return monitors;
}

std::optional<shell::MonitorInfo> read_primary_monitor() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return std::nullopt;
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr) return std::nullopt;
  return monitor_info(monitor);
}

shell::Point read_cursor_position() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return {};
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
  if (pointer == nullptr) return {};
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  // The pointer is measured like the monitor it is on.
  GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
  return physical(x, y, monitor != nullptr ? gdk_monitor_get_scale_factor(monitor) : 1);
}

void toggle_maximize(GtkWindow* window) {
  if (gtk_window_is_maximized(window)) {
    gtk_window_unmaximize(window);
  } else {
    gtk_window_maximize(window);
  }
}

}  // namespace quillmar::backend::gtk
