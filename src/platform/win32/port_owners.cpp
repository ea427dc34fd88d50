#include "platform/port_owners.h"

// winsock2 before windows.h, and iphlpapi after both.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
#include <tlhelp32.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "platform/win32/utf16.h"

namespace quillmar::platform {
namespace {

// The owner-pid listener table of one address family: asked twice, once for its size.
template <class Table>
Result<std::unique_ptr<unsigned char[]>> listener_table(ULONG family) {
  DWORD size = 0;
  std::unique_ptr<unsigned char[]> buffer;
  for (int attempt = 0; attempt < 4; ++attempt) {
    const DWORD rc = ::GetExtendedTcpTable(buffer.get(), &size, FALSE, family, TCP_TABLE_OWNER_PID_LISTENER, 0);
    if (rc == NO_ERROR && buffer) return buffer;
    if (rc != ERROR_INSUFFICIENT_BUFFER && rc != NO_ERROR) {
      return make_error("GetExtendedTcpTable: error " + std::to_string(rc));
    }
    buffer = std::make_unique<unsigned char[]>(size + sizeof(Table));
    size += sizeof(Table);
  }
  return make_error("GetExtendedTcpTable: the table kept growing");
}

std::string ipv4_text(DWORD address) {
  const auto* b = reinterpret_cast<const unsigned char*>(&address);
  return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." + std::to_string(b[3]);
}

std::string ipv6_text(const UCHAR (&bytes)[16]) {
  static const UCHAR ZERO[16] = {};
  static const UCHAR LOOPBACK[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  if (std::memcmp(bytes, ZERO, 16) == 0) return "::";
  if (std::memcmp(bytes, LOOPBACK, 16) == 0) return "::1";
  return "other";
}

// The System process: the owner the listener tables give the kernel's own sockets, HTTP.sys's among
// them.
constexpr DWORD SYSTEM_PROCESS = 4;

bool reachable_from_loopback(const std::string& address) {
  return address == "127.0.0.1" || address == "0.0.0.0" || address == "::1" || address == "::";
}

struct HandleCloser {
  void operator()(HANDLE handle) const {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
  }
};
using ScopedHandle = std::unique_ptr<void, HandleCloser>;

// The TOKEN_USER of a process's token; null when Windows won't say.
std::unique_ptr<unsigned char[]> user_of(HANDLE process) {
  HANDLE opened = nullptr;
  if (!::OpenProcessToken(process, TOKEN_QUERY, &opened)) return nullptr;
  ScopedHandle token(opened);
  DWORD size = 0;
  ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  if (size == 0) return nullptr;
  auto buffer = std::make_unique<unsigned char[]>(size);
  if (!::GetTokenInformation(token.get(), TokenUser, buffer.get(), size, &size)) return nullptr;
  return buffer;
}

// Whether `process` runs as this process's user; nullopt when Windows won't say.
std::optional<bool> same_user(HANDLE process) {
  auto theirs = user_of(process);
  auto mine = user_of(::GetCurrentProcess());
  if (!theirs || !mine) return std::nullopt;
  return ::EqualSid(reinterpret_cast<TOKEN_USER*>(theirs.get())->User.Sid,
                    reinterpret_cast<TOKEN_USER*>(mine.get())->User.Sid) != FALSE;
}

// The user a process runs as, compared with this process's; nullopt when Windows won't say.
std::optional<bool> another_user(DWORD pid) {
  ScopedHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) return std::nullopt;
  auto same = same_user(process.get());
  if (!same) return std::nullopt;
  return !*same;
}

// The file of a process's image, as Windows names it (a Win32 path).
std::optional<std::wstring> image_of(HANDLE process) {
  std::wstring path(32768, L'\0');
  DWORD size = static_cast<DWORD>(path.size());
  if (!::QueryFullProcessImageNameW(process, 0, path.data(), &size)) return std::nullopt;
  path.resize(size);
  return path;
}

// Whether two paths name one file: the same volume and file index, as its open handles say. Two
// names of one file (case, short names, links) are the same file; a copy elsewhere is not.
std::optional<bool> same_file(const std::wstring& a, const std::wstring& b) {
  auto identity = [](const std::wstring& path) -> std::optional<BY_HANDLE_FILE_INFORMATION> {
    ScopedHandle file(::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) {
      file.release();
      return std::nullopt;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(file.get(), &info)) return std::nullopt;
    return info;
  };
  auto first = identity(a), second = identity(b);
  if (!first || !second) return std::nullopt;
  return first->dwVolumeSerialNumber == second->dwVolumeSerialNumber &&
         first->nFileIndexHigh == second->nFileIndexHigh && first->nFileIndexLow == second->nFileIndexLow;
}

}  // namespace

Result<std::vector<PortListener>> loopback_listeners(std::uint16_t port) {
  std::vector<PortListener> listeners;
  auto add = [&](std::string address, DWORD pid) {
    if (!reachable_from_loopback(address)) return;
    PortListener listener;
    listener.address = std::move(address);
    // Process 0 is the idle process, which holds no socket: the table's way of saying it doesn't
    // know the owner. Wine says so for every socket whose descriptor its process never took from
    // the wineserver (binding, listening and accepting happen there), for every IPv6 socket, and
    // for sockets of programs outside Wine.
    if (pid != 0) {
      listener.pid = static_cast<int>(pid);
      listener.another_user = another_user(pid);
    }
    listener.http_service = pid == SYSTEM_PROCESS;
    listeners.push_back(std::move(listener));
  };
  auto v4 = listener_table<MIB_TCPTABLE_OWNER_PID>(AF_INET);
  if (!v4) return v4.error();
  const auto* table4 = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(v4->get());
  for (DWORD i = 0; i < table4->dwNumEntries; ++i) {
    const auto& row = table4->table[i];
    if (::ntohs(static_cast<u_short>(row.dwLocalPort)) == port) add(ipv4_text(row.dwLocalAddr), row.dwOwningPid);
  }
  // A system without IPv6 has no such table: its listeners are all above.
  if (auto v6 = listener_table<MIB_TCP6TABLE_OWNER_PID>(AF_INET6)) {
    const auto* table6 = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(v6->get());
    for (DWORD i = 0; i < table6->dwNumEntries; ++i) {
      const auto& row = table6->table[i];
      if (::ntohs(static_cast<u_short>(row.dwLocalPort)) == port) add(ipv6_text(row.ucLocalAddr), row.dwOwningPid);
    }
  }
  return listeners;
}

Result<std::vector<ProcessEntry>> process_table() {
  HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return win32::last_windows_error("CreateToolhelp32Snapshot");
  std::vector<ProcessEntry> table;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(snapshot, &entry); more; more = ::Process32NextW(snapshot, &entry)) {
    auto name = win32::utf8_from_utf16(entry.szExeFile);
    table.push_back(ProcessEntry{static_cast<int>(entry.th32ProcessID), static_cast<int>(entry.th32ParentProcessID), 0,
                                 name ? std::move(name).value() : std::string()});
  }
  ::CloseHandle(snapshot);
  return table;
}

bool runs_this_program_as_this_user(int pid) {
  if (pid <= 0) return false;
  ScopedHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid)));
  if (!process) return false;
  auto theirs = image_of(process.get());
  auto mine = image_of(::GetCurrentProcess());
  return same_user(process.get()).value_or(false) && theirs && mine && same_file(*theirs, *mine).value_or(false);
}

std::optional<ProcessEntry> process_entry(int) { return std::nullopt; }

std::vector<int> child_processes(int) { return {}; }

std::vector<std::uint64_t> open_sockets(int) { return {}; }

std::optional<int> socket_holder(std::uint64_t) { return std::nullopt; }

bool process_in_group(const OwnedHandle& group, int pid) {
  if (!group.valid() || pid <= 0) return false;
  // Windows answers IsProcessInJob for a handle with either query right, Wine only for one with
  // the full one; a process Windows opens with the limited right only is asked with that.
  HANDLE process = ::OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return false;
  BOOL inside = FALSE;
  const bool asked = ::IsProcessInJob(process, group.get(), &inside);
  ::CloseHandle(process);
  return asked && inside;
}

Result<void> adopt_orphans() { return ok(); }

Result<void> reap_when_ended(int, std::function<void()>) { return ok(); }

}  // namespace quillmar::platform
