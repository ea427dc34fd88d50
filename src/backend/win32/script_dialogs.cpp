/*
 * Routes each page dialog by kind: prompts go to a dialog built in memory with its own procedure,
 * the rest to TaskDialogIndirect looked up in comctl32 at run time. Each modal call sits in the
 * scope of an OpenDialog whose callback posts the click that ends the dialog, and the dialog's
 * flag is read before that scope closes. A dialog that failed, was dismissed that way, or could
 * not be shown answers with the defaults: not accepted, empty text.
 */
#include "backend/win32/script_dialogs.h"

#include <commctrl.h>

#include <cstring>
#include <string_view>
#include <vector>

#include "backend/win32/win32_dialogs.h"
#include "backend/win32/win32_handles.h"

namespace quillmar::backend::win32 {
namespace {

using TaskDialogIndirectFunction = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);

// Ids for the custom Leave and Stay buttons and the prompt's two controls, kept apart from IDOK
// and IDCANCEL, which are also read back as results.
constexpr int LEAVE_BUTTON = 100;
constexpr int STAY_BUTTON = 101;
constexpr int PROMPT_TEXT = 200;
constexpr int PROMPT_FIELD = 201;

// Alert, confirm and beforeunload: a task dialog. `dismiss_button` is what a close request of the
// window clicks.
ScriptDialogAnswer ask_with_task_dialog(HWND owner, const ScriptDialogRequest& request) {
  // The library is held for the whole call because task_dialog points into it; without the
  // function the default answer comes back and nothing is shown.
  UniqueLibrary common_controls(LoadLibraryW(L"comctl32.dll"));
  auto task_dialog = library_function<TaskDialogIndirectFunction>(common_controls.get(), "TaskDialogIndirect");
  if (task_dialog == nullptr) return {};
  const std::wstring title = script_dialog_title(request.origin);
  const TASKDIALOG_BUTTON leave_or_stay[] = {{LEAVE_BUTTON, L"&Leave"}, {STAY_BUTTON, L"&Stay"}};
  TASKDIALOGCONFIG config{};
  config.cbSize = sizeof config;
  config.hwndParent = owner;
  config.hInstance = GetModuleHandleW(nullptr);
  config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_POSITION_RELATIVE_TO_WINDOW;
  config.pszWindowTitle = title.c_str();
  // The button posted on dismissal is OK for an alert, Cancel for a confirm, and Stay for
  // beforeunload.
  int dismiss_button = IDOK;
  switch (request.kind) {
    case ScriptDialogKind::Confirm:
      config.dwCommonButtons = TDCBF_OK_BUTTON | TDCBF_CANCEL_BUTTON;
      config.pszContent = request.message.c_str();
      dismiss_button = IDCANCEL;
      break;
    case ScriptDialogKind::BeforeUnload:
      config.pszMainInstruction = L"Leave this page?";
      config.pszContent = L"Changes you made may not be saved.";
      config.cButtons = 2;
      config.pButtons = leave_or_stay;
      config.nDefaultButton = STAY_BUTTON;
      dismiss_button = STAY_BUTTON;
      break;
    default:
      config.dwCommonButtons = TDCBF_OK_BUTTON;
      config.pszContent = request.message.c_str();
      break;
  }
  int button = 0;
  HRESULT shown = S_OK;
  bool dismissed = false;
  {
    OpenDialog open(owner, [dismiss_button](HWND dialog) {
      if (dialog != nullptr) PostMessageW(dialog, TDM_CLICK_BUTTON, dismiss_button, 0);
    });
    shown = task_dialog(&config, &button, nullptr, nullptr);
    dismissed = open.dismissed();
  }
  // Only OK or Leave accepts: a confirm answered with OK gives true, with Cancel false, and
  // beforeunload gives true only for Leave.
  if (FAILED(shown) || dismissed) return {};
  return {button == IDOK || button == LEAVE_BUTTON, {}};
}

// The prompt's template, made in memory: the page's text, a field and OK and Cancel, in the
// system's dialog font.
class PromptTemplate {
 public:
  // Layout, in order: header, menu, class, title, then the point size and face that DS_SETFONT
  // requires, then the items; cdit must match the four item() calls.
  PromptTemplate() {
    DLGTEMPLATE dialog{};
    dialog.style = DS_MODALFRAME | DS_SETFONT | DS_CENTER | WS_POPUP | WS_CAPTION | WS_SYSMENU;
    dialog.cdit = 4;
    dialog.cx = 260;
    dialog.cy = 86;
    add(&dialog, sizeof dialog);
    words_.push_back(0);  // no menu
    words_.push_back(0);  // the standard dialog class
    text(L"");            // titled once made
    words_.push_back(8);
    text(L"MS Shell Dlg");
    // The class ordinals are the standard atoms: 0x0082 static, 0x0081 edit, 0x0080 button.
    item(PROMPT_TEXT, 0x0082, SS_LEFT | SS_NOPREFIX, 7, 7, 246, 40, L"");
    item(PROMPT_FIELD, 0x0081, WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 7, 50, 246, 12, L"");
    item(IDOK, 0x0080, BS_DEFPUSHBUTTON | WS_TABSTOP, 149, 67, 50, 14, L"OK");
    item(IDCANCEL, 0x0080, BS_PUSHBUTTON | WS_TABSTOP, 203, 67, 50, 14, L"Cancel");
  }
  // The pointer stays valid only while this object lives unchanged, so `made` must outlive the
  // dialog call.
  const DLGTEMPLATE* get() const { return reinterpret_cast<const DLGTEMPLATE*>(words_.data()); }

 private:
  void add(const void* data, std::size_t bytes) {
    const std::size_t at = words_.size();
    // Rounds up to whole WORDs, so 3 bytes take 2 words and the padding byte stays zero.
    words_.resize(at + (bytes + 1) / 2, 0);
    std::memcpy(words_.data() + at, data, bytes);
  }
  void text(std::wstring_view value) {
    for (wchar_t c : value) words_.push_back(static_cast<WORD>(c));
    words_.push_back(0);
  }
  // Each item starts on a DWORD: the vector's storage is aligned at least that far.
  void item(int id, WORD control_class, DWORD style, short x, short y, short cx, short cy, std::wstring_view title) {
    // An even word count puts each item on a 4-byte offset from the template's start.
    if (words_.size() % 2 != 0) words_.push_back(0);
    DLGITEMTEMPLATE control{};
    control.style = style | WS_CHILD | WS_VISIBLE;
    control.x = x;
    control.y = y;
    control.cx = cx;
    control.cy = cy;
    control.id = static_cast<WORD>(id);
    add(&control, sizeof control);
    // 0xFFFF followed by an ordinal names a predefined class instead of a class name string.
    words_.push_back(0xFFFF);
    words_.push_back(control_class);
    text(title);
    words_.push_back(0);  // no creation data
  }

  std::vector<WORD> words_;
};

// Lives on ask_with_prompt's stack and reaches the procedure as the init parameter; text is
// written only on OK.
struct PromptState {
  const ScriptDialogRequest* request;
  std::wstring title;
  std::wstring text;
};

INT_PTR CALLBACK prompt_procedure(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_INITDIALOG) {
    auto* state = reinterpret_cast<PromptState*>(lparam);
    // Kept so later WM_COMMANDs can find the state; messages before this one find null, which the
    // OK branch checks.
    SetWindowLongPtrW(dialog, DWLP_USER, lparam);
    SetWindowTextW(dialog, state->title.c_str());
    SetDlgItemTextW(dialog, PROMPT_TEXT, state->request->message.c_str());
    SetDlgItemTextW(dialog, PROMPT_FIELD, state->request->default_text.c_str());
    SendDlgItemMessageW(dialog, PROMPT_FIELD, EM_SETSEL, 0, -1);
    SetFocus(GetDlgItem(dialog, PROMPT_FIELD));
    // FALSE stops the dialog manager from moving the focus off the field set just above.
    return FALSE;  // the focus is set
  }
  if (message != WM_COMMAND) return FALSE;
  auto* state = reinterpret_cast<PromptState*>(GetWindowLongPtrW(dialog, DWLP_USER));
  const int command = LOWORD(wparam);
  if (command == IDOK && state != nullptr) {
    HWND field = GetDlgItem(dialog, PROMPT_FIELD);
    // One extra character for the terminator, then cut to the count actually copied.
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(field)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(field, text.data(), static_cast<int>(text.size()))));
    state->text = std::move(text);
  }
  // Other commands return FALSE so default handling applies.
  if (command == IDOK || command == IDCANCEL) {
    EndDialog(dialog, command);
    return TRUE;
  }
  return FALSE;
}

ScriptDialogAnswer ask_with_prompt(HWND owner, const ScriptDialogRequest& request) {
  const PromptTemplate made;
  PromptState state{&request, script_dialog_title(request.origin), {}};
  INT_PTR result = 0;
  bool dismissed = false;
  {
    OpenDialog open(owner, [](HWND dialog) {
      // Posting IDCANCEL goes through prompt_procedure, which ends the dialog without storing
      // text.
      if (dialog != nullptr) PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
    });
    result = DialogBoxIndirectParamW(GetModuleHandleW(nullptr), made.get(), owner, &prompt_procedure,
                                     reinterpret_cast<LPARAM>(&state));
    dismissed = open.dismissed();
  }
  // Cancel, a dismissal, or a failed call all return the empty, not-accepted answer.
  if (result != IDOK || dismissed) return {};
  return {true, std::move(state.text)};
}

}  // namespace

// An origin of "app" gives the title "app says".
std::wstring script_dialog_title(const std::wstring& origin) { return origin + L" says"; }

ScriptDialogAnswer ask_script_dialog(HWND owner, const ScriptDialogRequest& request) {
  return request.kind == ScriptDialogKind::Prompt ? ask_with_prompt(owner, request)
                                                  : ask_with_task_dialog(owner, request);
}

}  // namespace quillmar::backend::win32
