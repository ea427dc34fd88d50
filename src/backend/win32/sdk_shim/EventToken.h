// WebView2.h includes "EventToken.h"; mingw-w64 ships the same header as <eventtoken.h>, and its
// file system is case-sensitive here. This file is the whole shim between the two.
#pragma once
#include <eventtoken.h>
