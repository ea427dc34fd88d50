#include "platform/signals.h"

#include <fcntl.h>
#include <io.h>

#include <cstdio>

namespace quillmar::platform {

// Windows has no SIGPIPE: a write to a pipe without a reader already fails with an error. The C
// runtime opens standard error in text mode, which would write "\n" as "\r\n".
void prepare_standard_streams() { (void)_setmode(_fileno(stderr), _O_BINARY); }

}  // namespace quillmar::platform
