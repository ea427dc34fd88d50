/*
 * Reads the user's AppsUseLightTheme setting and names the theme from it.
 */
#include "backend/win32/system_theme.h"

#include <windows.h>

namespace quillmar::backend::win32 {

std::string system_theme() {
  // Defaults to light; only a successful read of 0 gives "dark".
  DWORD light = 1;
  DWORD size = sizeof light;
  const LSTATUS read = RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                                    L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &light, &size);
  return read == ERROR_SUCCESS && light == 0 ? "dark" : "light";
}

}  // namespace quillmar::backend::win32
