#include "shell/web_process_recovery.h"

namespace quillmar::shell {

WebProcessRecovery WebProcessRestarts::on_web_process_gone(TimePoint now) {
  while (!reloads_.empty() && now - reloads_.front() >= RELOAD_PERIOD) reloads_.pop_front();
  if (reloads_.size() >= RELOADS) return WebProcessRecovery::ShowNotice;
  reloads_.push_back(now);
  return WebProcessRecovery::ReloadStartAddress;
}

std::string_view web_process_end_text(WebProcessEnd end) {
  switch (end) {
    case WebProcessEnd::Crashed: return "the web process crashed";
    case WebProcessEnd::ExceededMemoryLimit: return "the web process exceeded its memory limit";
    case WebProcessEnd::TerminatedByApi: return "the web process was ended by the web view's owner";
  }
  return "the web process ended";
}

std::string web_process_gone_message(const std::string& window_label, const WindowEvent& event) {
  std::string line = "the page of window \"" + window_label + "\" is gone: ";
  line += web_process_end_text(event.web_process_end);
  if (event.web_process_recovery == WebProcessRecovery::ReloadStartAddress) {
    line += "; loading the start address again";
  } else {
    line += "; it was loaded again " + std::to_string(WebProcessRestarts::RELOADS) + " times within " +
            std::to_string(WebProcessRestarts::RELOAD_PERIOD.count()) + " seconds, so the window shows a notice instead";
  }
  return line;
}

const std::string_view NOTICE_PAGE = R"html(<!DOCTYPE html>
<html lang="en">
<head><meta charset="utf-8"><title>Quillmar</title></head>
<body style="font-family:Arial,sans-serif;padding:40px;text-align:center;">
<h1>The page stopped working</h1>
<p>It stopped several times in a short while, so Quillmar no longer loads it again.</p>
<p>Close this window and start Quillmar again.</p>
</body>
</html>
)html";

}  // namespace quillmar::shell
