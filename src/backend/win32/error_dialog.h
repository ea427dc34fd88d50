// The task dialogs titled "Error" that end start-up: the missing-runtime dialog, and the one that
// says why start-up failed. Modal, with no owner window, the error icon and OK; Escape closes
// them. UI thread only; they need Common Controls 6 (the executable's manifest).
#pragma once

#include <string>
#include <string_view>

#include "platform/result.h"

namespace quillmar::backend::win32 {

// Shows the dialog and returns once the user has closed it. `content` is plain text, or task-dialog
// markup with links when `links` is set: a click on a link opens its address with the user's
// default handler and leaves the dialog open.
Result<void> show_error_dialog(std::string_view title, std::string_view content, bool links);

// The dialog that says why start-up failed: `message` is the line standard error got.
void show_startup_failure_dialog(std::string_view message);

}  // namespace quillmar::backend::win32
