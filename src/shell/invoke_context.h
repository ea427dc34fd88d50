// InvokeContext: who sent a page request, as the shell knows it.
#pragma once

#include <string>
#include <utility>

#include "shell/app.h"

namespace quillmar::shell {

class InvokeContext {
 public:
  InvokeContext(AppHandle app, Window window, std::string webview_label)
      : app_(std::move(app)), window_(std::move(window)), webview_label_(std::move(webview_label)) {}

  const AppHandle& app() const { return app_; }
  // The window whose page sent the request.
  const Window& window() const { return window_; }
  const std::string& webview_label() const { return webview_label_; }

 private:
  AppHandle app_;
  Window window_;
  std::string webview_label_;
};

}  // namespace quillmar::shell
