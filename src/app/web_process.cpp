#include "app/web_process.h"

#include "logging/log.h"
#include "webview/webview_setup.h"
#include "shell/web_process_recovery.h"

namespace quillmar::app {

void log_web_process_gone(const shell::Window& window, const shell::WindowEvent& event) {
  if (event.kind != shell::WindowEventKind::WebProcessGone) return;
  logging::log(logging::Level::Error, webview::LOG_TARGET, shell::web_process_gone_message(window.label(), event));
}

}  // namespace quillmar::app
