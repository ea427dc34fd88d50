#include "backend/win32/missing_runtime_dialog.h"

#include <string>

#include "backend/win32/error_dialog.h"

namespace quillmar::backend::win32 {

std::string missing_runtime_content(const webview::MissingRuntimeDialog& text) {
  return text.first_line + "\n\n" + text.link_lead + "<a href=\"" + text.download_url + "\">" + text.download_url +
         "</a>\n\n" + text.last_line;
}

Result<void> show_missing_runtime_dialog() {
  const auto text = webview::missing_runtime_dialog(WEBVIEW2_RUNTIME_NAME, WEBVIEW2_DOWNLOAD_PAGE);
  if (auto shown = show_error_dialog(text.title, missing_runtime_content(text), true); !shown) {
    return make_error("cannot show the missing-runtime dialog: " + shown.error().message);
  }
  return ok();
}

}  // namespace quillmar::backend::win32
