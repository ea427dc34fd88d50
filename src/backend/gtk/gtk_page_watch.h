// PageWatch: whether a window's page still answers, on WebKitGTK, and the dialog that asks the
// user about one that doesn't (the decisions are shell::PageResponsiveness's).
//
// It watches two ways. The engine's own verdict is the web view's is-web-process-responsive, which
// WebKit only forms while it waits for an answer, as for input it sent. So PageWatch asks too:
// every QUESTION_INTERVAL, while the window is mapped and its page has a web process, it sends the
// page web_extension::ARE_YOU_THERE_MESSAGE with a reply expected, one at a time. Nobody handles
// it, and the web process's main thread replies so; a thread stuck in a script replies nothing.
//
// The dialog is a message dialog, modal to the window: "The page is not responding.", with Wait
// and Reload. Wait: asked again if the page keeps silent. Reload ends the
// page's web process, and the shell loads the start address again as for any web process that
// ended (shell/web_process_recovery.h). A page that answers again takes the dialog away. A close
// request of the window dismisses it first (gtk_dialogs.h).
//
// The window and the view are held until PageWatch goes. UI thread only.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <memory>

#include "backend/gtk/gtk_dialogs.h"
#include "shell/page_responsiveness.h"
#include "shell/window_event.h"

namespace quillmar::backend::gtk {

class PageWatch {
 public:
  // `emit` gets the window's PageUnresponsive and PageResponsiveAgain events. Made before the
  // window's own handlers of `view` are connected: it hears of a web process that ended before
  // the shell loads the next page.
  PageWatch(GtkWindow* window, WebKitWebView* view, std::function<void(const shell::WindowEvent&)> emit);
  ~PageWatch();
  PageWatch(const PageWatch&) = delete;
  PageWatch& operator=(const PageWatch&) = delete;

  // A dialog the page waits for (gtk_page_dialogs.h) opened, or closed: no silence counts while
  // one is open.
  void page_dialog_opened();
  void page_dialog_closed();

 private:
  struct Reply;

  void update_timer();
  void ask_page();
  void apply(shell::ResponsivenessStep step);
  void show_dialog();
  void close_dialog();
  void page_gone();

  static gboolean on_tick(gpointer data);
  static void on_reply(GObject* source, GAsyncResult* result, gpointer data);
  static void on_engine_verdict(GObject* view, GParamSpec*, gpointer data);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer data);
  static void on_mapped(GtkWidget*, gpointer data);
  static void on_unmapped(GtkWidget*, gpointer data);
  static void on_window_destroyed(GtkWidget*, gpointer data);
  static void on_dialog_response(GtkDialog*, gint response, gpointer data);
  static void on_dialog_destroyed(GtkWidget*, gpointer data);

  GtkWindow* window_;
  WebKitWebView* view_;
  std::function<void(const shell::WindowEvent&)> emit_;
  shell::PageResponsiveness page_;
  guint timer_ = 0;
  bool mapped_ = false;
  bool page_there_ = true;  // the page has a web process, or one is on its way with a load
  std::uint64_t asked_ = 0;       // the number of the last question sent
  std::uint64_t unanswered_ = 0;  // the number of the question waiting for its reply; 0: none
  GtkWidget* dialog_ = nullptr;  // while it is up
  std::unique_ptr<OpenDialog> open_dialog_;
  // Replies come after the question, maybe after this object: they find it through this.
  std::shared_ptr<PageWatch*> self_ = std::make_shared<PageWatch*>(this);
};

}  // namespace quillmar::backend::gtk
