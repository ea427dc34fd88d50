// Window events, as the backend reports them to the shell and the shell to its listeners.
#pragma once

#include <string>
#include <vector>

namespace quillmar::shell {

enum class WindowEventKind {
  CloseRequested,  // the window is asked to close and has not closed yet
  Destroyed,
  Resized,
  Moved,
  Focused,
  ScaleFactorChanged,
  ThemeChanged,
  DragDrop,
};

struct WindowEvent {
  explicit WindowEvent(WindowEventKind event_kind) : kind(event_kind) {}

  WindowEventKind kind;
  int x = 0, y = 0;                   // Moved, DragDrop: position
  int width = 0, height = 0;          // Resized: new size
  bool focused = false;               // Focused
  double scale_factor = 1.0;          // ScaleFactorChanged
  std::string theme;                  // ThemeChanged: "light" or "dark"
  std::string drag_phase;             // DragDrop: "enter", "over", "drop" or "leave"
  std::vector<std::string> paths;     // DragDrop: the dragged files
};

}  // namespace quillmar::shell
