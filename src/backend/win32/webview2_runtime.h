// Whether the machine has a WebView2 runtime the launcher can use.
#pragma once

namespace quillmar::backend::win32 {

// Asks the WebView2 loader, loaded at run time, for the version of the runtime installed on the
// machine (no runtime folder of our own). A loader that is missing, lacks the export or finds no
// runtime all mean "no runtime": the launcher then explains how to get one instead of failing
// with a loader error. Call on the UI thread, once per process.
bool webview2_runtime_available();

}  // namespace quillmar::backend::win32
