#include "platform/log_env.h"

#include <windows.h>
#include <aclapi.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/win32/utf16.h"

namespace quillmar::platform {
namespace {

// The interface speaks errno values, so the logger's rules (repeat EINTR, standard output
// without a handle counts as written) hold on every platform.
int errno_from_win32(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EACCES;
    case ERROR_WRITE_PROTECT:
      return EROFS;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_INVALID_HANDLE:
      return EBADF;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
      return EPIPE;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_PARAMETER:
      return EINVAL;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_OPERATION_ABORTED:
      return EINTR;
    default:
      return EIO;
  }
}

IoStatus write_handle(HANDLE handle, std::string_view bytes) {
  const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), MAXDWORD));
  DWORD written = 0;
  if (!::WriteFile(handle, bytes.data(), wanted, &written, nullptr)) return IoStatus{0, errno_from_win32(::GetLastError())};
  return IoStatus{written, 0};
}

class FileHandle {
 public:
  explicit FileHandle(HANDLE handle) : handle_(handle) {}
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle() { ::CloseHandle(handle_); }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

Result<FileId> id_of_handle(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle, &info)) return win32::last_windows_error("GetFileInformationByHandle");
  return FileId{info.dwVolumeSerialNumber,
                (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

class Win32AppendFile final : public AppendFile {
 public:
  explicit Win32AppendFile(HANDLE handle) : file_(handle) {}

  IoStatus write_some(std::string_view bytes) override { return write_handle(file_.get(), bytes); }

  Result<std::uint64_t> size() override {
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file_.get(), &size)) return win32::last_windows_error("GetFileSizeEx");
    return static_cast<std::uint64_t>(size.QuadPart);
  }

  Result<FileId> id() override { return id_of_handle(file_.get()); }

  Result<bool> linked() override {
    FILE_STANDARD_INFO info{};
    if (!::GetFileInformationByHandleEx(file_.get(), FileStandardInfo, &info, sizeof info)) {
      return win32::last_windows_error("GetFileInformationByHandleEx");
    }
    return !info.DeletePending && info.NumberOfLinks > 0;
  }

 private:
  FileHandle file_;
};

Result<std::wstring> wide_path(const std::string& path) {
  auto wide = win32::utf16_from_utf8(path);
  if (!wide) return make_error("path " + path + ": " + wide.error().message);
  return wide;
}

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool is_directory(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Where the folders that may need creating begin: past "C:\", "\\server\share\" or
// "\\?\C:\", which exist or not but are never made.
std::size_t first_creatable(const std::wstring& path) {
  if (path.empty()) return 0;
  if (path.size() >= 2 && path[1] == L':') return path.size() > 2 && is_separator(path[2]) ? 3 : 2;
  if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) {
    if (path.compare(0, 4, L"\\\\?\\") == 0) {
      std::wstring rest = path.substr(4);
      return 4 + first_creatable(rest);
    }
    // Skip the server and the share names.
    std::size_t server_end = path.find_first_of(L"\\/", 2);
    if (server_end == std::wstring::npos) return path.size();
    std::size_t share_end = path.find_first_of(L"\\/", server_end + 1);
    return share_end == std::wstring::npos ? path.size() : share_end + 1;
  }
  return is_separator(path[0]) ? 1 : 0;
}

// What an opened file or folder is: its attributes, and a reparse point's tag.
std::optional<FILE_ATTRIBUTE_TAG_INFO> attributes_of(HANDLE handle) {
  FILE_ATTRIBUTE_TAG_INFO info{};
  if (!::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &info, sizeof info)) return std::nullopt;
  return info;
}

// The SID of this process's user, in `buffer`; null when Windows won't say.
PSID own_user(std::unique_ptr<unsigned char[]>& buffer) {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return nullptr;
  FileHandle owned(token);
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  if (size == 0) return nullptr;
  buffer = std::make_unique<unsigned char[]>(size);
  if (!::GetTokenInformation(token, TokenUser, buffer.get(), size, &size)) return nullptr;
  return reinterpret_cast<TOKEN_USER*>(buffer.get())->User.Sid;
}

// The log's folder is the user's own: no reparse point (a junction or a link to elsewhere), and
// owned by the user, the machine's administrators or the system, as its security descriptor says
// where the file system keeps one.
Result<void> check_log_folder(const std::wstring& folder) {
  HANDLE opened = ::CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES | READ_CONTROL,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (opened == INVALID_HANDLE_VALUE) {
    // A folder that isn't there: the file's own opening says so.
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return ok();
    return make_error(win32::error_text(error));
  }
  FileHandle handle(opened);
  const auto info = attributes_of(handle.get());
  if (!info) return make_error(win32::last_error_text());
  if ((info->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return make_error("the log folder is a link or another reparse point, not a folder of the user's own");
  }
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetSecurityInfo(handle.get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                        &descriptor) != ERROR_SUCCESS) {
    return ok();  // a file system without owners (FAT): nothing to check
  }
  std::unique_ptr<void, decltype(&::LocalFree)> held(descriptor, &::LocalFree);
  std::unique_ptr<unsigned char[]> user_buffer;
  const PSID user = own_user(user_buffer);
  if (owner == nullptr || user == nullptr) return ok();
  if (::EqualSid(owner, user) || ::IsWellKnownSid(owner, WinBuiltinAdministratorsSid) ||
      ::IsWellKnownSid(owner, WinLocalSystemSid)) {
    return ok();
  }
  return make_error("the log folder belongs to another user");
}

class Win32LogEnv final : public LogEnv {
 public:
  // Only a regular file of one name in a folder of the user's own: a link, a junction or another
  // reparse point at the path is never followed, and a second name of a file elsewhere (a hard
  // link) is refused, so that the log is never appended to a file someone else chose.
  Result<std::unique_ptr<AppendFile>> open_for_append(const std::string& path) override {
    auto wide = wide_path(path);
    if (!wide) return wide.error();
    const std::size_t separator = wide->find_last_of(L"\\/");
    if (separator != std::wstring::npos && separator > 0) {
      if (auto folder = check_log_folder(wide->substr(0, separator)); !folder) return folder.error();
    }
    // FILE_APPEND_DATA without FILE_WRITE_DATA: every write lands at the end, even when another
    // process appends to the same file.
    HANDLE handle = ::CreateFileW(wide->c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return make_error(win32::last_error_text());
    auto file = std::make_unique<Win32AppendFile>(handle);
    const auto info = attributes_of(handle);
    FILE_STANDARD_INFO standard{};
    if (!info || !::GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard)) {
      return make_error(win32::last_error_text());
    }
    if ((info->FileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0 ||
        ::GetFileType(handle) != FILE_TYPE_DISK) {
      return make_error("the log file is a link, a folder or a device, not a regular file");
    }
    if (standard.NumberOfLinks > 1) return make_error("the log file has other names (a hard link)");
    return std::unique_ptr<AppendFile>(std::move(file));
  }

  bool exists(const std::string& path) override {
    auto wide = wide_path(path);
    return wide && ::GetFileAttributesW(wide->c_str()) != INVALID_FILE_ATTRIBUTES;
  }

  Result<void> remove_file(const std::string& path) override {
    auto wide = wide_path(path);
    if (!wide) return wide.error();
    if (!::DeleteFileW(wide->c_str())) return make_error(win32::last_error_text());
    return ok();
  }

  Result<std::optional<FileId>> file_id(const std::string& path) override {
    auto wide = wide_path(path);
    if (!wide) return wide.error();
    // Attribute access only, sharing everything: looking never gets in the way of a writer or of
    // a deletion.
    HANDLE handle = ::CreateFileW(wide->c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return std::optional<FileId>();
      return make_error(win32::error_text(error));
    }
    FileHandle file(handle);
    auto id = id_of_handle(file.get());
    if (!id) return id.error();
    return std::optional<FileId>(*id);
  }

  Result<void> create_directories(const std::string& path) override {
    if (path.empty()) return make_error("empty folder path");
    auto converted = wide_path(path);
    if (!converted) return converted.error();
    const std::wstring& wide = *converted;
    const std::size_t root = first_creatable(wide);
    // Each prefix ending before a separator is one ancestor; the full path is the last step.
    for (std::size_t end = wide.find_first_of(L"\\/", root);; end = wide.find_first_of(L"\\/", end + 1)) {
      std::wstring prefix = wide.substr(0, end);
      if (prefix.size() > root && !is_separator(prefix.back()) && !::CreateDirectoryW(prefix.c_str(), nullptr)) {
        // An ancestor that exists may still refuse creation with "access denied" rather than
        // "already exists"; only a folder that is really missing afterwards is an error.
        const DWORD error = ::GetLastError();
        if (error != ERROR_ALREADY_EXISTS && !is_directory(prefix)) return make_error(win32::error_text(error));
      }
      if (end == std::wstring::npos) break;
    }
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return make_error(win32::last_error_text());
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return make_error(win32::error_text(ERROR_DIRECTORY));
    return ok();
  }

  std::chrono::system_clock::time_point now() override { return std::chrono::system_clock::now(); }
  std::chrono::steady_clock::time_point monotonic_now() override { return std::chrono::steady_clock::now(); }

  // A GUI program has no standard output unless whoever started it gave it one: no handle at all
  // is EBADF, which the logger counts as written.
  IoStatus write_stdout(std::string_view bytes) override {
    HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    if (out == nullptr || out == INVALID_HANDLE_VALUE) return IoStatus{0, EBADF};
    return write_handle(out, bytes);
  }

  void write_stderr(std::string_view bytes) override {
    std::lock_guard lock(stderr_mutex_);
    HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
    if (err == nullptr || err == INVALID_HANDLE_VALUE) return;
    (void)write_all(bytes, [err](std::string_view rest) { return write_handle(err, rest); });
  }

 private:
  std::mutex stderr_mutex_;
};

}  // namespace

std::string errno_text(int error) {
  const char* description = std::strerror(error);
  std::string text = description != nullptr ? description : "Unknown error";
  return text + " (os error " + std::to_string(error) + ")";
}

LogEnv& system_log_env() {
  // Never destroyed: background threads may still log while static objects are torn down.
  static LogEnv* const env = new Win32LogEnv();
  return *env;
}

}  // namespace quillmar::platform
