// InvokeContext: who sent a page request, as the shell knows it.
#pragma once

#include <string>
#include <string_view>

#include "platform/result.h"
#include "shell/app.h"
#include "shell/document.h"
#include "shell/resource_table.h"

namespace quillmar::shell {

// Lives for one request, on the UI thread.
class InvokeContext {
 public:
  InvokeContext(AppHandle app, Window window, std::string webview_label, DocumentId document)
      : app_(std::move(app)),
        window_(std::move(window)),
        webview_label_(std::move(webview_label)),
        document_(document),
        resources_(app_.resources(), document) {}

  const AppHandle& app() const { return app_; }
  // The window whose page sent the request.
  const Window& window() const { return window_; }
  const std::string& webview_label() const { return webview_label_; }
  // The document that sent the request: what it registers belongs to it.
  DocumentId document() const { return document_; }
  // The resource numbers the sending document holds.
  DocumentResources& resources() { return resources_; }

 private:
  AppHandle app_;
  Window window_;
  std::string webview_label_;
  DocumentId document_;
  DocumentResources resources_;
};

class Args;  // shell/facilities/args.h

// The window a request names in its optional `label`, or else the sender's own; the error, when
// there is no such window or it has gone, is "<what> not found: <label>" (what: "window", or
// "webview" for a web view's, which is named like its window). UI thread only.
Result<Window> labelled_window(const Args& args, InvokeContext& context, std::string_view what = "window");

}  // namespace quillmar::shell
