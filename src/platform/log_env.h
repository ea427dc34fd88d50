// LogEnv: every operating-system service the log outputs use, behind one small interface.
//
// The logger never calls the OS directly: opening, writing, deleting and sizing the log file,
// creating its folder, reading the clock and writing to standard output and standard error all go
// through a LogEnv, so tests can inject faults, short writes and a fixed time. The real
// implementation (system_log_env) is a thin layer over POSIX calls (posix/log_env.cpp) or Win32
// calls (win32/log_env.cpp). LogEnvWrapper and AppendFileWrapper forward every call to another
// environment or file, so a test double overrides only the calls it changes.
//
// Ownership: an AppendFile belongs to whoever open_for_append handed it to; a LogEnv is borrowed
// by everything that uses it and must outlive them.
//
// Thread safety: system_log_env() may be used from any thread; the logger serialises its own use
// of each file. Writes to standard error are serialised inside the real implementation so two
// reports never interleave.
#pragma once

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/result.h"

namespace quillmar::platform {

// The separator the log file's path is joined with; '/' is accepted as one on every platform.
#ifdef _WIN32
inline constexpr char PATH_SEPARATOR = '\\';
#else
inline constexpr char PATH_SEPARATOR = '/';
#endif

// The outcome of one write(2)-like call: how many bytes went out, or the errno value that
// stopped it (0 when it succeeded).
struct IoStatus {
  std::size_t bytes = 0;
  int error = 0;
};

// The text of an errno value, e.g. "Permission denied (os error 13)".
std::string errno_text(int error);

// Which file a name or a handle leads to: the device and inode number on POSIX, the volume serial
// number and file index on Windows. Two names with one FileId are one file.
struct FileId {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  friend bool operator==(const FileId&, const FileId&) = default;
};

// A file opened for appending. Closed when the object is destroyed.
class AppendFile {
 public:
  virtual ~AppendFile() = default;
  // One write: may write fewer bytes than asked, or fail with EINTR.
  virtual IoStatus write_some(std::string_view bytes) = 0;
  // The file's length as the OS reports it now.
  virtual Result<std::uint64_t> size() = 0;
  virtual Result<FileId> id() = 0;
  // Whether the file still has a name. False once it was deleted while open (on Windows also while
  // its deletion waits for the last handle to close): whatever is written to it then is lost.
  // Asks the handle, not the path, so it costs no path lookup.
  virtual Result<bool> linked() = 0;
};

class LogEnv {
 public:
  virtual ~LogEnv() = default;

  // Opens `path` for appending, creating it if absent. Other processes may read, write and
  // delete the file while it is open. POSIX: only a regular file of this user's, in a folder this
  // user owns, reached without following a link at `path` itself; anything else fails with what
  // it is ("it is a symbolic link, which the log never follows", "it is not a regular file", "its
  // folder ... belongs to another user (uid)"), and nothing is opened. Windows: likewise never
  // through a reparse point (a link, a junction), only a regular file of one name, in a folder that
  // is no reparse point and, where the file system keeps owners, the user's (or the machine's
  // administrators' or the system's).
  virtual Result<std::unique_ptr<AppendFile>> open_for_append(const std::string& path) = 0;
  // Whether the attributes of `path` can be read, i.e. whether something exists there.
  virtual bool exists(const std::string& path) = 0;
  virtual Result<void> remove_file(const std::string& path) = 0;
  // The file `path` names now; none when nothing is there.
  virtual Result<std::optional<FileId>> file_id(const std::string& path) = 0;
  // Creates `path` and every missing parent; succeeds if it is a directory already.
  virtual Result<void> create_directories(const std::string& path) = 0;

  virtual std::chrono::system_clock::time_point now() = 0;
  // A clock that never jumps, for intervals.
  virtual std::chrono::steady_clock::time_point monotonic_now() = 0;

  // One write to the process's standard output; EBADF when the process has none.
  virtual IoStatus write_stdout(std::string_view bytes) = 0;
  // Writes all of `bytes` to standard error as one unit. Failures are ignored: there is nowhere
  // left to report them.
  virtual void write_stderr(std::string_view bytes) = 0;
};

// The process's real environment. Lives until the process ends.
LogEnv& system_log_env();

// An AppendFile that forwards every call to its target; override what you change. A test double
// of a file derives from it and overrides only the calls it breaks.
//
// Owns its target, which is closed when the wrapper is destroyed. Adds no state or locking of its
// own: it may be used on whichever thread its target may, one call at a time, as every
// AppendFile.
class AppendFileWrapper : public AppendFile {
 public:
  // REQUIRES: target is not null.
  explicit AppendFileWrapper(std::unique_ptr<AppendFile> target) : target_(std::move(target)) {}

  // The file this one forwards every call to.
  AppendFile& target() const { return *target_; }

  IoStatus write_some(std::string_view bytes) override { return target_->write_some(bytes); }
  Result<std::uint64_t> size() override { return target_->size(); }
  Result<FileId> id() override { return target_->id(); }
  Result<bool> linked() override { return target_->linked(); }

 private:
  std::unique_ptr<AppendFile> target_;
};

// A LogEnv that forwards every call to its target; override what you change. A test double of
// the environment derives from it (usually over system_log_env()) and overrides only the calls it
// breaks: a fault, a fixed clock, a record of what was asked.
//
// Does not own its target, which must outlive the wrapper. Adds no state or locking of its own:
// it may be used from every thread its target may.
class LogEnvWrapper : public LogEnv {
 public:
  explicit LogEnvWrapper(LogEnv& target) : target_(target) {}

  // The environment this one forwards every call to.
  LogEnv& target() const { return target_; }

  Result<std::unique_ptr<AppendFile>> open_for_append(const std::string& path) override {
    return target_.open_for_append(path);
  }
  bool exists(const std::string& path) override { return target_.exists(path); }
  Result<void> remove_file(const std::string& path) override { return target_.remove_file(path); }
  Result<std::optional<FileId>> file_id(const std::string& path) override { return target_.file_id(path); }
  Result<void> create_directories(const std::string& path) override { return target_.create_directories(path); }

  std::chrono::system_clock::time_point now() override { return target_.now(); }
  std::chrono::steady_clock::time_point monotonic_now() override { return target_.monotonic_now(); }

  IoStatus write_stdout(std::string_view bytes) override { return target_.write_stdout(bytes); }
  void write_stderr(std::string_view bytes) override { target_.write_stderr(bytes); }

 private:
  LogEnv& target_;
};

// Writes every byte of `bytes` through `write_some` (a callable taking a string_view and
// returning IoStatus): an interrupted write is repeated, a short write continues with the rest.
// Returns the bytes written in total and the error that stopped it, if any.
template <class WriteSome>
IoStatus write_all(std::string_view bytes, WriteSome&& write_some) {
  IoStatus total;
  while (total.bytes < bytes.size()) {
    IoStatus step = write_some(bytes.substr(total.bytes));
    if (step.error == EINTR) continue;
    if (step.error != 0) {
      total.error = step.error;
      return total;
    }
    // A write that reports success without progress would otherwise loop for ever.
    if (step.bytes == 0) {
      total.error = EIO;
      return total;
    }
    total.bytes += step.bytes;
  }
  return total;
}

}  // namespace quillmar::platform
