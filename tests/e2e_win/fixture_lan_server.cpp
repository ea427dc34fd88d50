// Stands in for lan-server.exe in the Windows end-to-end tests: when started, it writes its
// working directory to the file that FIXTURE_MARKER names (a Windows path) and ends. The tests
// prove with it that the launcher never started its server.
#include <windows.h>

#include <string>

int main() {
  wchar_t marker[MAX_PATH];
  const DWORD length = GetEnvironmentVariableW(L"FIXTURE_MARKER", marker, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return 2;

  wchar_t directory[MAX_PATH];
  const DWORD directory_length = GetCurrentDirectoryW(MAX_PATH, directory);
  std::string utf8(static_cast<std::size_t>(directory_length) * 4, '\0');
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, directory, static_cast<int>(directory_length), utf8.data(),
                                        static_cast<int>(utf8.size()), nullptr, nullptr);
  utf8.resize(bytes > 0 ? static_cast<std::size_t>(bytes) : 0);

  HANDLE file = CreateFileW(marker, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 3;
  DWORD written = 0;
  const BOOL wrote = WriteFile(file, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
  CloseHandle(file);
  return wrote ? 0 : 4;
}
