// Stands in for WebView2Loader.dll in the Windows end-to-end tests, so that they reach both
// answers of the launcher's runtime check on a machine that has no WebView2 at all.
//
// GetAvailableCoreWebView2BrowserVersionString reports the version that FIXTURE_WEBVIEW2_VERSION
// holds; without that variable it reports what the loader reports when no runtime is installed.
// A runtime folder is never expected: the launcher always asks about the installed runtime.
#include <windows.h>
#include <objbase.h>

#include <cwchar>

extern "C" __declspec(dllexport) HRESULT WINAPI GetAvailableCoreWebView2BrowserVersionString(PCWSTR browser_folder,
                                                                                           LPWSTR* version_info) {
  if (version_info == nullptr) return E_POINTER;
  *version_info = nullptr;
  if (browser_folder != nullptr) return E_INVALIDARG;

  wchar_t version[64];
  const DWORD length = GetEnvironmentVariableW(L"FIXTURE_WEBVIEW2_VERSION", version, 64);
  if (length == 0 || length >= 64) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  auto* copy = static_cast<wchar_t*>(CoTaskMemAlloc((length + 1) * sizeof(wchar_t)));
  if (copy == nullptr) return E_OUTOFMEMORY;
  std::wmemcpy(copy, version, length + 1);
  *version_info = copy;
  return S_OK;
}
