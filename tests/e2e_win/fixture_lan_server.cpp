// Stands in for lan-server.exe in the Windows end-to-end tests: when started, it writes its
// working directory to the file that FIXTURE_MARKER names (a Windows path). Then it ends, which
// lets the tests prove that the launcher never started its server; or, with FIXTURE_LISTEN set,
// it accepts connections on 127.0.0.1:8787 until it is killed or its standard input ends, as the
// real server does. With FIXTURE_PID_FILE (a Windows path), it first writes its process id there.
// With FIXTURE_IGNORE_INPUT set as well, it never reads its standard input, as most servers don't,
// and first starts a copy of itself that only sleeps (the argument SLEEPER_ARGUMENT), with nothing
// inherited: a process the server started, which nothing but the server's job can end.
//
// Wine binds, listens and accepts in its wineserver, and names a listener's owning process (in
// GetExtendedTcpTable) only when that process holds the socket's descriptor itself, which it takes
// from the wineserver for the first call that Wine answers in the process, such as TCP_NODELAY.
// Windows names the owner of every socket; so the fixture makes that call, and listens on IPv4
// only, whose listeners Wine can attribute at all. Its port is then judged as on Windows.
#include <winsock2.h>
#include <windows.h>
#include <shellapi.h>

#include <string>

#include "exit_at_end_of_input.h"

namespace {

constexpr wchar_t SLEEPER_ARGUMENT[] = L"--sleep-until-killed";

bool start_sleeper() {
  wchar_t self[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return false;
  std::wstring command_line = L"\"" + std::wstring(self) + L"\" " + SLEEPER_ARGUMENT;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(self, command_line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                      &info)) {
    return false;
  }
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return true;
}

int listen_until_the_end() {
  if (GetEnvironmentVariableW(L"FIXTURE_IGNORE_INPUT", nullptr, 0) > 0) {
    if (!start_sleeper()) return 8;
  } else if (!quillmar::companion::exit_at_end_of_input(nullptr)) {
    return 7;
  }
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return 5;
  SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(8787);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (listener == INVALID_SOCKET || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, SOMAXCONN) != 0) {
    return 6;
  }
  const BOOL no_delay = TRUE;
  if (setsockopt(listener, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&no_delay), sizeof no_delay) != 0) {
    return 7;
  }
  for (;;) {
    SOCKET peer = accept(listener, nullptr, nullptr);
    if (peer != INVALID_SOCKET) closesocket(peer);
  }
}

bool write_file(const wchar_t* path, const std::string& text) {
  HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const BOOL wrote = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
  return wrote && written == text.size();
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv != nullptr && argc == 2 && std::wstring(argv[1]) == SLEEPER_ARGUMENT) {
    Sleep(INFINITE);
    return 0;
  }
  wchar_t marker[MAX_PATH];
  const DWORD length = GetEnvironmentVariableW(L"FIXTURE_MARKER", marker, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return 2;

  wchar_t directory[MAX_PATH];
  const DWORD directory_length = GetCurrentDirectoryW(MAX_PATH, directory);
  std::string utf8(static_cast<std::size_t>(directory_length) * 4, '\0');
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, directory, static_cast<int>(directory_length), utf8.data(),
                                        static_cast<int>(utf8.size()), nullptr, nullptr);
  utf8.resize(bytes > 0 ? static_cast<std::size_t>(bytes) : 0);

  wchar_t pid_file[MAX_PATH];
  const DWORD pid_length = GetEnvironmentVariableW(L"FIXTURE_PID_FILE", pid_file, MAX_PATH);
  if (pid_length > 0 && pid_length < MAX_PATH && !write_file(pid_file, std::to_string(GetCurrentProcessId()))) return 4;
  if (!write_file(marker, utf8)) return 4;
  if (GetEnvironmentVariableW(L"FIXTURE_LISTEN", nullptr, 0) > 0) return listen_until_the_end();
  return 0;
}
