// The child program of the Windows process tests. The first argument names what it does; it
// reports on standard output with WriteFile (no C runtime text-mode translation):
//
//   args A B ...       each argument as "<UTF-8 byte length>:<argument>\n", as the C runtime split them
//   cwd                its working directory
//   std-handles        for standard input, output and error: "pipe" or "other"; then "console
//                      window" or "no console window"
//   write-to H ...     writes one byte to each handle value H (decimal): "H written" or "H refused"
//   flood N            writes N bytes to standard output, then N to standard error, then ends
//   exit N             ends with exit code N
//   sleep              waits until it is killed
//   listen             listens on 127.0.0.1 on a port the system picks, writes the port's number and
//                      a newline, and waits until it is killed
//   start-sleeper      starts another copy of itself with "sleep", writes that copy's process id and a
//                      newline, and waits until it is killed
#include <winsock2.h>
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void report(std::string_view text) {
  HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  while (!text.empty()) {
    DWORD written = 0;
    if (!::WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr)) return;
    text.remove_prefix(written);
  }
}

std::string utf8(std::wstring_view text) {
  if (text.empty()) return {};
  int bytes = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string result(static_cast<std::size_t>(bytes), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), bytes, nullptr, nullptr);
  return result;
}

const char* kind_of(DWORD which) {
  return ::GetFileType(::GetStdHandle(which)) == FILE_TYPE_PIPE ? "pipe\n" : "other\n";
}

void flood(HANDLE handle, unsigned long long count) {
  std::string chunk(64 * 1024, 'z');
  while (count > 0) {
    const DWORD size = static_cast<DWORD>(count < chunk.size() ? count : chunk.size());
    DWORD written = 0;
    if (!::WriteFile(handle, chunk.data(), size, &written, nullptr)) std::exit(3);
    count -= written;
  }
}

// Like the fixture server of the end-to-end tests, the listener takes one option that Wine sets in
// the process itself, so that Wine can name the process as the socket's owner.
int listen_until_killed() {
  WSADATA data;
  if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) return 3;
  SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
  int length = sizeof address;
  const BOOL no_delay = TRUE;
  if (listener == INVALID_SOCKET || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, SOMAXCONN) != 0 ||
      ::setsockopt(listener, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&no_delay), sizeof no_delay) !=
          0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return 3;
  }
  report(std::to_string(::ntohs(address.sin_port)) + "\n");
  ::Sleep(INFINITE);
  return 0;
}

int start_sleeper(const wchar_t* self) {
  std::wstring line = std::wstring(L"\"") + self + L"\" sleep";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(self, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                        &info)) {
    return 3;
  }
  ::CloseHandle(info.hThread);
  ::CloseHandle(info.hProcess);
  report(std::to_string(info.dwProcessId) + "\n");
  ::Sleep(INFINITE);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  const std::wstring_view mode = argv[1];
  if (mode == L"args") {
    for (int i = 2; i < argc; ++i) {
      std::string arg = utf8(argv[i]);
      report(std::to_string(arg.size()) + ":" + arg + "\n");
    }
    return 0;
  }
  if (mode == L"cwd") {
    std::wstring folder(::GetCurrentDirectoryW(0, nullptr), L'\0');
    folder.resize(::GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data()));
    report(utf8(folder) + "\n");
    return 0;
  }
  if (mode == L"std-handles") {
    report(kind_of(STD_INPUT_HANDLE));
    report(kind_of(STD_OUTPUT_HANDLE));
    report(kind_of(STD_ERROR_HANDLE));
    report(::GetConsoleWindow() != nullptr ? "console window\n" : "no console window\n");
    return 0;
  }
  if (mode == L"write-to") {
    for (int i = 2; i < argc; ++i) {
      HANDLE handle = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::wcstoull(argv[i], nullptr, 10)));
      DWORD written = 0;
      const bool ok = ::WriteFile(handle, "x", 1, &written, nullptr) && written == 1;
      report(utf8(argv[i]) + (ok ? " written\n" : " refused\n"));
    }
    return 0;
  }
  if (mode == L"flood" && argc == 3) {
    const unsigned long long count = std::wcstoull(argv[2], nullptr, 10);
    flood(::GetStdHandle(STD_OUTPUT_HANDLE), count);
    flood(::GetStdHandle(STD_ERROR_HANDLE), count);
    return 0;
  }
  if (mode == L"exit" && argc == 3) return static_cast<int>(std::wcstol(argv[2], nullptr, 10));
  if (mode == L"listen") return listen_until_killed();
  if (mode == L"start-sleeper") {
    wchar_t self[MAX_PATH];
    const DWORD length = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    return length == 0 || length >= MAX_PATH ? 3 : start_sleeper(self);
  }
  if (mode == L"sleep") {
    ::Sleep(INFINITE);
    return 0;
  }
  return 2;
}
