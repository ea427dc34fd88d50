// What the window facility's queries read from GTK and GDK: a window's state, the monitors, the
// pointer. UI thread only.
//
// GDK measures in logical (application) pixels; everything here is reported in physical pixels,
// the logical value times the scale factor of the window or monitor it belongs to. Positions are
// in root-window coordinates.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <optional>
#include <string>
#include <vector>

#include "shell/backend.h"

namespace quillmar::backend::gtk {

// What a window was created with that GTK can't report back: it has no notion of a window that
// can't be maximized or minimized, and "keep above" is a request to the window manager whose
// state only some window managers report.
struct WindowFlags {
  bool maximizable = false;
  bool minimizable = false;
  bool always_on_top = false;
};

// The window must be alive. The web view's position and size are zero while it has none: `view` null
// or not yet realized.
shell::WindowState read_window_state(GtkWindow* window, WebKitWebView* view, const WindowFlags& flags,
                                     shell::StateParts parts);

// "dark" when the widget's GTK settings or theme ask for the dark variant, else "light": the
// variant WebKitGTK shows pages in (prefers-color-scheme) too.
std::string theme_of(GtkWidget* widget);

std::vector<shell::MonitorInfo> read_monitors();
// nullopt when the display names no primary monitor.
std::optional<shell::MonitorInfo> read_primary_monitor();
// (0, 0) when the display has no pointer.
shell::Point read_cursor_position();

// Called as gtk::toggle_maximize: NativeWindow::toggle_maximize would hide the bare name in the
// class that calls it.
// Maximizes a window that isn't maximized, restores one that is. The window manager carries it
// out later; without one nothing changes.
void toggle_maximize(GtkWindow* window);
}  // namespace quillmar::backend::gtk
