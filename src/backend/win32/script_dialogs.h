// The page's own dialogs (alert, confirm, prompt and beforeunload), shown by the launcher: the
// runtime's are turned off, so that the launcher knows when one is open (the page watch counts no
// silence meanwhile) and a close request of the window dismisses it like any dialog of ours
// (win32_dialogs.h). Each is modal on the window, titled with the origin of the document that
// opened it, in a loop of its own inside the call that shows it. UI thread only; the task dialogs
// need Common Controls 6.
#pragma once

#include <windows.h>

#include <string>

namespace quillmar::backend::win32 {

enum class ScriptDialogKind { Alert, Confirm, Prompt, BeforeUnload };

struct ScriptDialogRequest {
  ScriptDialogKind kind = ScriptDialogKind::Alert;
  std::wstring origin;        // of the document that opened it, as the runtime reports its address
  std::wstring message;       // the page's text (beforeunload: none of the page's is shown)
  std::wstring default_text;  // prompt: the text the field starts with
};

struct ScriptDialogAnswer {
  bool accepted = false;  // OK, or Leave; false as well when dismissed or not shown
  std::wstring text;      // prompt: what the field held when accepted
};

// Shows the dialog on `owner` and returns once it has gone.
ScriptDialogAnswer ask_script_dialog(HWND owner, const ScriptDialogRequest& request);

// The title of the dialogs a document of `origin` opens.
std::wstring script_dialog_title(const std::wstring& origin);

}  // namespace quillmar::backend::win32
