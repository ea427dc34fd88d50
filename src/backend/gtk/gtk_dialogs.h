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

}  // namespace quillmar::backend::gtk
