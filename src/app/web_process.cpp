#include "app/web_process.h"

#include "logging/log.h"
#include "shell/page_responsiveness.h"
#include "shell/web_process_recovery.h"
#include "webview/webview_setup.h"

namespace quillmar::app {

void log_web_process_gone(const shell::Window& window, const shell::WindowEvent& event) {
  if (event.kind != shell::WindowEventKind::WebProcessGone) return;
  logging::log(logging::Level::Error, webview::LOG_TARGET, shell::web_process_gone_message(window.label(), event));
}

void log_page_responsiveness(const shell::Window& window, const shell::WindowEvent& event) {
  if (event.kind == shell::WindowEventKind::PageUnresponsive) {
    logging::log(logging::Level::Warn, webview::LOG_TARGET, shell::page_unresponsive_message(window.label()));
  } else if (event.kind == shell::WindowEventKind::PageResponsiveAgain) {
    logging::log(logging::Level::Info, webview::LOG_TARGET, shell::page_responsive_again_message(window.label()));
  }
}

}  // namespace quillmar::app
