// The dialogs of ours open on a shell window (a download's save dialog, the question about a page
// that does not respond): they go before the window closes.
//
// Each is modal, so it holds GTK's grab while it is open, and while a grab is held GTK drops the
// close request of every other window without a word (gtk_main_do_event): the window's close
// button and the end signals would be lost, and the launcher would run on. So each dialog says how
// it is dismissed, cancelling what it asked about, and a close request of its window dismisses it
// first. UI thread only.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>

namespace quillmar::backend::gtk {

// One dialog of ours open on `parent` (null: on no window, so in the way of every window's close)
// for as long as this object lives. `dismiss` closes the dialog as if the user had cancelled it.
class OpenDialog {
 public:
  OpenDialog(GtkWindow* parent, std::function<void()> dismiss);
  ~OpenDialog();
  OpenDialog(const OpenDialog&) = delete;
  OpenDialog& operator=(const OpenDialog&) = delete;

 private:
  unsigned id_;
};

// Dismisses each dialog of ours open on `window` (or on no window), oldest first. A dismissal may
// end its dialog's OpenDialog.
void dismiss_dialogs(GtkWindow* window);

// GTK 3.24's message dialogs draw no image for their message type any more: puts the theme's
// error icon before the dialog's text, where the message type's image used to be.
void add_error_icon(GtkMessageDialog* dialog);

// The dialog of a failed start (shell::Backend::show_startup_failure): `text` under the title
// shell::STARTUP_FAILURE_TITLE, with OK, on no window; returns once the user closed it. The text
// can be selected and copied, for whoever is asked what it said.
void run_startup_failure_dialog(const std::string& text);

}  // namespace quillmar::backend::gtk
