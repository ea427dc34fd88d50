#include "platform/user_folders.h"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include "platform/win32/utf16.h"

namespace quillmar::platform {

Result<std::string> local_app_data_folder() {
  PWSTR folder = nullptr;
  const HRESULT result = ::SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &folder);
  // The buffer is the caller's to free even when the call fails.
  struct Freed {
    PWSTR text;
    ~Freed() { ::CoTaskMemFree(text); }
  } freed{folder};
  if (FAILED(result)) {
    return make_error("the per-user local application-data folder can't be determined: " +
                      win32::error_text(static_cast<unsigned long>(result)));
  }
  auto text = win32::utf8_from_utf16(folder);
  if (!text) return make_error("the per-user local application-data folder: " + text.error().message);
  return text;
}

}  // namespace quillmar::platform
