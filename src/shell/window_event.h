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
  WebProcessGone,  // the process that ran the window's page ended; its documents are gone
  ForeignServer,   // another program holds the server's port: the window shows a notice instead
  // The page stopped answering long enough for its user to be asked whether to wait or reload it
  // (shell/page_responsiveness.h); once in each episode.
  PageUnresponsive,
  PageResponsiveAgain,  // the page of such an episode answers again
  // The window's web view could not be made after its creation had returned (the engine makes it
  // later, as WebView2 does): start-up fails as for a window that could not be created at all.
  CreationFailed,
};

// Why a window's web process ended, as the web engine tells it.
enum class WebProcessEnd {
  Crashed,
  ExceededMemoryLimit,
  TerminatedByApi,  // the program asked the engine to end it
};

// What the shell does about it (shell/web_process_recovery.h).
enum class WebProcessRecovery {
  ReloadStartAddress,
  ShowNotice,
  // The window's server was given up (Window::show_failure_notice): its page, shown again, is the
  // failure notice.
  ShowFailureNoticeAgain,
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
  WebProcessEnd web_process_end = WebProcessEnd::Crashed;  // WebProcessGone, from the backend
  // WebProcessGone: what the shell did about it, as its listeners hear it.
  WebProcessRecovery web_process_recovery = WebProcessRecovery::ReloadStartAddress;
  std::string notice;  // ForeignServer: the sentence that names the port's holder
  std::string error;   // CreationFailed: why the web view could not be made
};

}  // namespace quillmar::shell
