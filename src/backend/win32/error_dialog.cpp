#include "backend/win32/error_dialog.h"

#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>

#include <string>

#include "backend/win32/win32_handles.h"
#include "platform/win32/utf16.h"
#include "shell/app.h"

namespace quillmar::backend::win32 {
namespace {

using TaskDialogIndirectFunction = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);
using SetWindowSubclassFunction = BOOL(WINAPI*)(HWND, SUBCLASSPROC, UINT_PTR, DWORD_PTR);
using RemoveWindowSubclassFunction = BOOL(WINAPI*)(HWND, SUBCLASSPROC, UINT_PTR);
using DefSubclassProcFunction = LRESULT(WINAPI*)(HWND, UINT, WPARAM, LPARAM);

constexpr UINT_PTR CANCELLATION_SUBCLASS = 1;

// Wine's task dialog turns Escape (and a close request) into IDCANCEL as Windows does, but then
// ignores it unless the dialog has a Cancel button, whatever TDF_ALLOW_DIALOG_CANCELLATION says.
// Under Wine the dialog is therefore closed by us on that command; Windows is left alone.
struct CancellationFix {
  SetWindowSubclassFunction set_subclass = nullptr;
  RemoveWindowSubclassFunction remove_subclass = nullptr;
  DefSubclassProcFunction default_proc = nullptr;

  bool usable() const { return set_subclass != nullptr && remove_subclass != nullptr && default_proc != nullptr; }
};

bool running_under_wine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

LRESULT CALLBACK close_on_cancel(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR id,
                                 DWORD_PTR data) {
  const auto* fix = reinterpret_cast<const CancellationFix*>(data);
  if (message == WM_COMMAND && LOWORD(wparam) == IDCANCEL && HIWORD(wparam) == BN_CLICKED) {
    SendMessageW(dialog, TDM_CLICK_BUTTON, IDOK, 0);
    return 0;
  }
  if (message == WM_NCDESTROY) fix->remove_subclass(dialog, &close_on_cancel, id);
  return fix->default_proc(dialog, message, wparam, lparam);
}

HRESULT CALLBACK on_dialog_notification(HWND dialog, UINT notification, WPARAM, LPARAM lparam, LONG_PTR data) {
  switch (notification) {
    case TDN_CREATED:
      if (auto* fix = reinterpret_cast<const CancellationFix*>(data); fix != nullptr) {
        fix->set_subclass(dialog, &close_on_cancel, CANCELLATION_SUBCLASS, reinterpret_cast<DWORD_PTR>(fix));
      }
      break;
    case TDN_HYPERLINK_CLICKED:
      // S_OK keeps the dialog open; whether the page opened is for the user to see.
      ShellExecuteW(nullptr, L"open", reinterpret_cast<LPCWSTR>(lparam), nullptr, nullptr, SW_SHOWNORMAL);
      break;
    default:
      break;
  }
  return S_OK;
}

}  // namespace

Result<void> show_error_dialog(std::string_view title, std::string_view content, bool links) {
  // Looked up rather than linked: TaskDialogIndirect exists only in Common Controls 6, and an
  // executable without the manifest that selects it must still start and report this as an error.
  UniqueLibrary common_controls(LoadLibraryW(L"comctl32.dll"));
  auto task_dialog = library_function<TaskDialogIndirectFunction>(common_controls.get(), "TaskDialogIndirect");
  if (task_dialog == nullptr) return make_error("Common Controls 6 is not available");

  auto wide_title = platform::win32::utf16_from_utf8(title);
  auto wide_content = platform::win32::utf16_from_utf8(content);
  if (!wide_title || !wide_content) return make_error("its text is not valid UTF-8");
  TASKDIALOGCONFIG config{};
  config.cbSize = sizeof config;
  config.hwndParent = nullptr;
  config.hInstance = GetModuleHandleW(nullptr);
  config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | (links ? TDF_ENABLE_HYPERLINKS : 0);
  config.dwCommonButtons = TDCBF_OK_BUTTON;
  config.pszWindowTitle = wide_title->c_str();
  config.pszMainIcon = TD_ERROR_ICON;
  config.pszContent = wide_content->c_str();
  config.pfCallback = &on_dialog_notification;

  CancellationFix fix;
  if (running_under_wine()) {
    HMODULE library = common_controls.get();
    fix.set_subclass = library_function<SetWindowSubclassFunction>(library, "SetWindowSubclass");
    fix.remove_subclass = library_function<RemoveWindowSubclassFunction>(library, "RemoveWindowSubclass");
    fix.default_proc = library_function<DefSubclassProcFunction>(library, "DefSubclassProc");
    if (fix.usable()) config.lpCallbackData = reinterpret_cast<LONG_PTR>(&fix);
  }

  int button = 0;
  if (const HRESULT shown = task_dialog(&config, &button, nullptr, nullptr); FAILED(shown)) {
    return platform::win32::windows_error("TaskDialogIndirect", static_cast<unsigned long>(shown));
  }
  return ok();
}

void show_startup_failure_dialog(std::string_view message) {
  // Standard error has the message already; a dialog that cannot be shown has nobody to tell.
  (void)show_error_dialog(shell::STARTUP_FAILURE_TITLE, message, false);
}

}  // namespace quillmar::backend::win32
