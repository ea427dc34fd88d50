#include "backend/win32/win32_dialogs.h"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

namespace quillmar::backend::win32 {
namespace {

// Posted to an owner while a dialog of ours is open on it: enable it again after the dialog's call
// disabled it; hand the activation it got on to its dialog.
constexpr UINT WM_QUILLMAR_KEEP_ENABLED = WM_APP + 0x10;
constexpr UINT WM_QUILLMAR_ACTIVATE_DIALOG = WM_APP + 0x11;

struct Entry {
  unsigned id;
  HWND owner;  // compared, never followed
  std::function<void(HWND)> dismiss;
  HWND dialog = nullptr;
  bool dismissed = false;
};

std::vector<Entry>& open_dialogs() {
  static std::vector<Entry> entries;
  return entries;
}

// The owners whose close request waits for their dialogs' calls to return.
std::vector<HWND>& closing_owners() {
  static std::vector<HWND> owners;
  return owners;
}

unsigned next_id() {
  static unsigned last = 0;
  return ++last;
}

Entry* find(unsigned id) {
  auto& entries = open_dialogs();
  auto it = std::find_if(entries.begin(), entries.end(), [id](const Entry& e) { return e.id == id; });
  return it == entries.end() ? nullptr : &*it;
}

bool open_on(HWND owner) {
  const auto& entries = open_dialogs();
  return std::any_of(entries.begin(), entries.end(), [owner](const Entry& e) { return e.owner == owner; });
}

// The newest dialog of ours on `owner` that has a window.
HWND newest_dialog(HWND owner) {
  const auto& entries = open_dialogs();
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if (it->owner == owner && it->dialog != nullptr && IsWindow(it->dialog)) return it->dialog;
  }
  return nullptr;
}

// Notes each dialog's window as this thread makes it: the newest entry of its owner still without
// one gets it. Installed while any dialog of ours is open.
HHOOK window_hook = nullptr;

LRESULT CALLBACK on_window_made(int code, WPARAM wparam, LPARAM lparam) {
  if (code == HCBT_CREATEWND) {
    const auto* made = reinterpret_cast<const CBT_CREATEWNDW*>(lparam);
    if (made != nullptr && made->lpcs != nullptr && (made->lpcs->style & WS_CHILD) == 0) {
      auto& entries = open_dialogs();
      for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        if (it->owner == made->lpcs->hwndParent && it->dialog == nullptr) {
          it->dialog = reinterpret_cast<HWND>(wparam);
          break;
        }
      }
    }
  }
  return CallNextHookEx(nullptr, code, wparam, lparam);
}

bool is_dialog_window(HWND window) {
  wchar_t name[16] = {};
  const int length = GetClassNameW(window, name, 16);
  return std::wstring_view(name, length > 0 ? static_cast<std::size_t>(length) : 0) == L"#32770";
}

// The dialogs of this thread owned by `owner`, and theirs in turn, the innermost last.
void owned_dialogs(HWND owner, std::vector<HWND>& found) {
  struct Search {
    HWND owner;
    std::vector<HWND> direct;
  } search{owner, {}};
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND window, LPARAM data) -> BOOL {
        auto* s = reinterpret_cast<Search*>(data);
        if (GetWindow(window, GW_OWNER) == s->owner && is_dialog_window(window)) s->direct.push_back(window);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  for (HWND window : search.direct) {
    found.push_back(window);
    owned_dialogs(window, found);
  }
}

}  // namespace

OpenDialog::OpenDialog(HWND owner, std::function<void(HWND)> dismiss) : id_(next_id()) {
  if (window_hook == nullptr) window_hook = SetWindowsHookExW(WH_CBT, &on_window_made, nullptr, GetCurrentThreadId());
  open_dialogs().push_back(Entry{id_, owner, std::move(dismiss)});
}

OpenDialog::~OpenDialog() {
  auto& entries = open_dialogs();
  const Entry* entry = find(id_);
  const HWND owner = entry != nullptr ? entry->owner : nullptr;
  std::erase_if(entries, [this](const Entry& e) { return e.id == id_; });
  if (entries.empty() && window_hook != nullptr) {
    UnhookWindowsHookEx(window_hook);
    window_hook = nullptr;
  }
  if (owner == nullptr || open_on(owner)) return;
  // The last of the owner's dialogs has gone: a close request that waited for it comes back.
  auto& closing = closing_owners();
  if (std::find(closing.begin(), closing.end(), owner) == closing.end()) return;
  std::erase(closing, owner);
  PostMessageW(owner, WM_CLOSE, 0, 0);
}

bool OpenDialog::dismissed() const {
  const Entry* entry = find(id_);
  return entry != nullptr && entry->dismissed;
}

HWND OpenDialog::dialog() const {
  const Entry* entry = find(id_);
  return entry != nullptr ? entry->dialog : nullptr;
}

void cancel_system_dialog(HWND dialog) {
  if (dialog == nullptr || !IsWindow(dialog)) return;
  std::vector<HWND> questions;
  owned_dialogs(dialog, questions);
  for (auto it = questions.rbegin(); it != questions.rend(); ++it) EndDialog(*it, IDCANCEL);
  PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
}

std::optional<LRESULT> owner_message(HWND owner, UINT message, WPARAM wparam, LPARAM lparam) {
  if (!open_on(owner)) return std::nullopt;
  switch (message) {
    case WM_ENABLE:
      // Enabled again once the dialog's call, which disabled it, is done with it.
      if (!wparam) PostMessageW(owner, WM_QUILLMAR_KEEP_ENABLED, 0, 0);
      return std::nullopt;
    case WM_QUILLMAR_KEEP_ENABLED:
      EnableWindow(owner, TRUE);
      return 0;
    case WM_MOUSEACTIVATE:
      // Only the close button takes a click, without bringing the window before its dialog.
      return LOWORD(lparam) == HTCLOSE ? MA_NOACTIVATE : MA_NOACTIVATEANDEAT;
    case WM_ACTIVATE:
      if (LOWORD(wparam) != WA_INACTIVE) PostMessageW(owner, WM_QUILLMAR_ACTIVATE_DIALOG, 0, 0);
      return std::nullopt;
    case WM_QUILLMAR_ACTIVATE_DIALOG:
      if (HWND dialog = newest_dialog(owner); dialog != nullptr && GetActiveWindow() == owner) {
        SetActiveWindow(GetLastActivePopup(dialog));
      }
      return 0;
    case WM_SETFOCUS:
      // The page gets no keys while the dialog asks.
      return 0;
    default:
      return std::nullopt;
  }
}

bool close_after_dialogs(HWND owner) {
  std::vector<unsigned> ids;
  for (const auto& entry : open_dialogs()) {
    if (entry.owner == owner) ids.push_back(entry.id);
  }
  if (ids.empty()) return false;
  auto& closing = closing_owners();
  if (std::find(closing.begin(), closing.end(), owner) == closing.end()) closing.push_back(owner);
  for (unsigned id : ids) {
    // Each dismissal may end its own entry, or another's: it runs from a copy, if still there.
    Entry* entry = find(id);
    if (entry == nullptr || entry->dismissed) continue;
    entry->dismissed = true;
    auto dismiss = entry->dismiss;
    const HWND dialog = entry->dialog;
    dismiss(dialog);
  }
  return true;
}

}  // namespace quillmar::backend::win32
