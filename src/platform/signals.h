// How the process's standard streams behave, set once at start-up.
#pragma once

namespace quillmar::platform {

// Standard output and standard error as the launcher writes them:
// - a write to a pipe whose reader has gone fails with EPIPE instead of ending the process
//   (POSIX: SIGPIPE is ignored; child processes start with default dispositions again);
// - standard error carries exactly the bytes written to it (Windows: binary mode, so a line feed
//   is not turned into CR LF).
void prepare_standard_streams();

}  // namespace quillmar::platform
