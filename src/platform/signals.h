// Process-wide signal dispositions.
#pragma once

namespace quillmar::platform {

// A write to a pipe whose reader has gone then fails with EPIPE instead of ending the process.
// Child processes start with default dispositions again.
void ignore_broken_pipes();

}  // namespace quillmar::platform
