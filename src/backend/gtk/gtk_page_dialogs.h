// PageDialogs: the dialogs a window's page opens and waits for, on WebKitGTK: its script dialogs
// (alert, confirm, prompt, the question before it unloads) and its print dialog.
//
// The script dialogs are ours, message dialogs modal to the window (WebKit's own would be drawn
// inside the view, out of reach of the window's close). The print dialog is GTK's, run by WebKit
// for us. While one is open the page's thread waits for it: the page watch counts no silence
// (PageWatch::page_dialog_opened). A close request of the window dismisses each first, as a cancel
// would answer it (gtk_dialogs.h: the print job is cancelled), and the window then closes as usual.
//
// Only the local page prints: while the window shows any document that is not local content (the
// print request does not say which frame asked), a print request is refused and logged, and no
// dialog opens.
//
// Made after the window's PageWatch, gone before it; the window and the view are held until it
// goes. UI thread only.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "backend/gtk/gtk_page_watch.h"

namespace quillmar::backend::gtk {

class PageDialogs {
 public:
  // Whether every document the window shows is local content now.
  using ShowsOnlyLocalContent = std::function<bool()>;
  PageDialogs(GtkWindow* window, WebKitWebView* view, PageWatch& watch, std::string window_label,
              ShowsOnlyLocalContent only_local);
  ~PageDialogs();
  PageDialogs(const PageDialogs&) = delete;
  PageDialogs& operator=(const PageDialogs&) = delete;

 private:
  struct ScriptQuestion;

  void answer(ScriptQuestion* question, bool accepted);
  // The page went: its questions go unanswered.
  void drop_questions();

  static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* request, gpointer data);
  static void on_script_response(GtkDialog*, gint response, gpointer data);
  static gboolean on_print(WebKitWebView*, WebKitPrintOperation* operation, gpointer data);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data);
  static void on_window_destroyed(GtkWidget*, gpointer data);

  GtkWindow* window_;
  WebKitWebView* view_;
  PageWatch& watch_;
  std::string window_label_;
  ShowsOnlyLocalContent only_local_;
  std::vector<std::unique_ptr<ScriptQuestion>> questions_;  // open, oldest first
  bool printing_ = false;                                   // the print dialog is open
  // The print dialog runs a loop of its own, in which this object may go: the handler finds out.
  std::shared_ptr<void> alive_ = std::make_shared<int>(0);
};

}  // namespace quillmar::backend::gtk
