// The whole harness at once: processes (process.h), /proc readings (proc.h), the private session
// (session.h), X11 (x11.h), the loopback port (net.h), folders and files (files.h).
#pragma once

#include "harness/files.h"
#include "harness/net.h"
#include "harness/proc.h"
#include "harness/process.h"
#include "harness/session.h"
#include "harness/x11.h"
