/*
 * Implements the Windows side of OwnedHandle and blocking pipe I/O. reset closes the held handle
 * only when it is valid, treating both null and INVALID_HANDLE_VALUE as empty. read_pipe reports
 * end of stream as zero bytes, and write_pipe loops until every byte is written.
 */
#include "platform/handle.h"

#include <windows.h>

#include <algorithm>

#include "platform/win32/utf16.h"

namespace quillmar::platform {

bool OwnedHandle::valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }

void OwnedHandle::reset(Native handle) {
  if (valid()) ::CloseHandle(handle_);
  handle_ = handle;
}

Result<std::size_t> read_pipe(const OwnedHandle& pipe, char* buffer, std::size_t size) {
  // Sizes above MAXDWORD are clamped, so the caller gets a partial read.
  const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(size, MAXDWORD));
  for (;;) {
    DWORD got = 0;
    if (::ReadFile(pipe.get(), buffer, wanted, &got, nullptr)) {
      // A writer's zero-byte WriteFile completes a read with nothing in it; only a broken pipe
      // means that every writer is gone.
      if (got == 0 && wanted > 0) continue;
      return static_cast<std::size_t>(got);
    }
    const DWORD error = ::GetLastError();
    if (error == ERROR_BROKEN_PIPE) return std::size_t{0};
    return make_error(win32::error_text(error));
  }
}

Result<void> write_pipe(const OwnedHandle& pipe, std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), MAXDWORD));
    DWORD written = 0;
    if (!::WriteFile(pipe.get(), bytes.data(), wanted, &written, nullptr)) return make_error(win32::last_error_text());
    // WriteFile may write fewer bytes than asked, so the loop resends the rest.
    bytes.remove_prefix(written);
  }
  return ok();
}

}  // namespace quillmar::platform
