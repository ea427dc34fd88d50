#include "backend/win32/webview2_runtime.h"

#include <objbase.h>
#include <windows.h>

#include <memory>

#include "backend/win32/win32_handles.h"

namespace quillmar::backend::win32 {
namespace {

// The loader's documented entry point; the version text is allocated with CoTaskMemAlloc.
using GetAvailableBrowserVersion = HRESULT(WINAPI*)(PCWSTR browser_executable_folder, LPWSTR* version_info);

struct CoTaskMemDeleter {
  void operator()(wchar_t* text) const { CoTaskMemFree(text); }
};

}  // namespace

bool webview2_runtime_available() {
  // Only the application's folder and the system's: a WebView2Loader.dll lying in whatever folder
  // the launcher happens to be started from must never be loaded.
  UniqueLibrary loader(LoadLibraryExW(L"WebView2Loader.dll", nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS));
  auto get_version =
      library_function<GetAvailableBrowserVersion>(loader.get(), "GetAvailableCoreWebView2BrowserVersionString");
  if (get_version == nullptr) return false;

  LPWSTR raw_version = nullptr;
  const HRESULT result = get_version(nullptr, &raw_version);
  std::unique_ptr<wchar_t, CoTaskMemDeleter> version(raw_version);
  // A loader that succeeds without naming a version has not found a runtime either.
  return SUCCEEDED(result) && version != nullptr && version.get()[0] != L'\0';
}

}  // namespace quillmar::backend::win32
