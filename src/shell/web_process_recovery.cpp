#include "shell/web_process_recovery.h"

namespace quillmar::shell {
namespace {

// "the web process crashed", ...: for the log.
std::string_view web_process_end_text(WebProcessEnd end) {
  switch (end) {
    case WebProcessEnd::Crashed: return "the web process crashed";
    case WebProcessEnd::ExceededMemoryLimit: return "the web process exceeded its memory limit";
    case WebProcessEnd::TerminatedByApi: return "the web process was ended by the web view's owner";
  }
  return "the web process ended";
}

}  // namespace

WebProcessRecovery WebProcessRestarts::on_web_process_gone(TimePoint now) {
  while (!reloads_.empty() && now - reloads_.front() >= RELOAD_PERIOD) reloads_.pop_front();
  if (reloads_.size() >= RELOADS) return WebProcessRecovery::ShowNotice;
  reloads_.push_back(now);
  return WebProcessRecovery::ReloadStartAddress;
}

std::string web_process_gone_message(const std::string& window_label, const WindowEvent& event) {
  std::string line = "the page of window \"" + window_label + "\" is gone: ";
  line += web_process_end_text(event.web_process_end);
  if (event.web_process_recovery == WebProcessRecovery::ReloadStartAddress) {
    line += "; loading the start address again";
  } else if (event.web_process_recovery == WebProcessRecovery::ShowFailureNoticeAgain) {
    line += "; its server was given up, so the window shows the failure notice again";
  } else {
    line += "; it was loaded again " + std::to_string(WebProcessRestarts::RELOADS) + " times within " +
            std::to_string(WebProcessRestarts::RELOAD_PERIOD.count()) + " seconds, so the window shows a notice instead";
  }
  return line;
}

}  // namespace quillmar::shell
