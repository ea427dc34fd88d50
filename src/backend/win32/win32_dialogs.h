// The dialogs of ours open on a shell window (a download's save dialog, the question about a page
// that does not respond): they go before the window closes.
//
// Each is modal and runs a message loop of its own inside the call that shows it, and the system
// disables the owner for that time. A disabled window hears no close request: Windows ignores its
// close button, and Wine drops a window manager's close request to it. So while a dialog of ours
// is open its owner is kept enabled and is modal to the dialog by rules of ours instead
// (owner_message): a click on it activates nothing and reaches nothing but its close button,
// activation given to it goes on to the dialog, and the keyboard focus never reaches the page. A
// close request of the window then dismisses its dialogs first, cancelling what they asked, and
// comes back once the last of their calls has returned (close_after_dialogs). UI thread only.
#pragma once

#include <windows.h>

#include <functional>
#include <optional>

namespace quillmar::backend::win32 {

// One dialog of ours on `owner` for as long as this object lives: made just before the call that
// shows the dialog, gone once that call has returned. Its dialog is the first top-level window owned
// by `owner` that this thread makes meanwhile. `dismiss(dialog)` closes it as if the user had
// cancelled it (dialog: null while it is not made yet).
class OpenDialog {
 public:
  OpenDialog(HWND owner, std::function<void(HWND dialog)> dismiss);
  ~OpenDialog();
  OpenDialog(const OpenDialog&) = delete;
  OpenDialog& operator=(const OpenDialog&) = delete;

  // A close request dismissed it: what it asked counts as cancelled, whatever the dialog returned.
  bool dismissed() const;
  // Its window, once made.
  HWND dialog() const;

 private:
  unsigned id_;
};

// Closes a system dialog (the save dialog) as its Cancel button would, after ending the questions
// it asked in turn (the one before a file is replaced) as if closed without an answer.
void cancel_system_dialog(HWND dialog);

// How the window procedure of `owner` answers `message` while a dialog of ours is open on it;
// nullopt: as usual.
std::optional<LRESULT> owner_message(HWND owner, UINT message, WPARAM wparam, LPARAM lparam);

// A close request of `owner`. true: dialogs of ours are open on it; each is dismissed (oldest
// first), and WM_CLOSE is posted to `owner` again once the last of their calls has returned.
// false: none is open, and the window may close now.
bool close_after_dialogs(HWND owner);

}  // namespace quillmar::backend::win32
