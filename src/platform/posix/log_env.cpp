#include "platform/log_env.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

namespace quillmar::platform {
namespace {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

IoStatus write_fd(int fd, std::string_view bytes) {
  ssize_t n = ::write(fd, bytes.data(), bytes.size());
  if (n < 0) return IoStatus{0, errno};
  return IoStatus{static_cast<std::size_t>(n), 0};
}

class PosixAppendFile final : public AppendFile {
 public:
  explicit PosixAppendFile(int fd) : fd_(fd) {}

  IoStatus write_some(std::string_view bytes) override { return write_fd(fd_.get(), bytes); }

  Result<std::uint64_t> size() override {
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0) return make_error(errno_text(errno));
    return static_cast<std::uint64_t>(st.st_size);
  }

  Result<FileId> id() override {
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0) return make_error(errno_text(errno));
    return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  }

  Result<bool> linked() override {
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0) return make_error(errno_text(errno));
    return st.st_nlink > 0;
  }

 private:
  FileDescriptor fd_;
};

class PosixLogEnv final : public LogEnv {
 public:
  // The log is the user's own file in the user's own folder: its folder may lie where others can
  // write (a data folder named by XDG_DATA_HOME), and whatever they put at the log's path must
  // not make the launcher write into a file they chose. So the folder must be one this user owns,
  // and the file is opened in that folder as opened, without following a link, and kept only when
  // it is a regular file of this user's.
  Result<std::unique_ptr<AppendFile>> open_for_append(const std::string& path) override {
    const auto slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty()) return make_error("the log's path names a folder");
    int dir;
    do {
      dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } while (dir < 0 && errno == EINTR);
    if (dir < 0) {
      const int error = errno;
      // A link there fails as ELOOP or, asked for a folder, as ENOTDIR.
      struct stat link {};
      if ((error == ELOOP || error == ENOTDIR) && ::lstat(folder.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        return make_error("its folder " + folder + " is a symbolic link");
      }
      return make_error("its folder " + folder + ": " + errno_text(error));
    }
    FileDescriptor folder_fd(dir);
    struct stat st {};
    if (::fstat(dir, &st) != 0) return make_error(errno_text(errno));
    if (st.st_uid != ::geteuid()) {
      return make_error("its folder " + folder + " belongs to another user (" + std::to_string(st.st_uid) + ")");
    }
    int fd;
    do {
      // Non-blocking, so that a FIFO put there can't hold the start-up; nothing else cares.
      fd = ::openat(dir, name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                    0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0 && errno == ELOOP) return make_error("it is a symbolic link, which the log never follows");
    // A FIFO nobody reads (or a device) refuses a non-blocking writer.
    if (fd < 0 && errno == ENXIO) return make_error("it is not a regular file");
    if (fd < 0) return make_error(errno_text(errno));
    auto file = std::make_unique<PosixAppendFile>(fd);
    if (::fstat(fd, &st) != 0) return make_error(errno_text(errno));
    if (!S_ISREG(st.st_mode)) return make_error("it is not a regular file");
    if (st.st_uid != ::geteuid()) return make_error("it belongs to another user (" + std::to_string(st.st_uid) + ")");
    // Writes block as they always did.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return std::unique_ptr<AppendFile>(std::move(file));
  }

  bool exists(const std::string& path) override {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
  }

  Result<void> remove_file(const std::string& path) override {
    if (::unlink(path.c_str()) != 0) return make_error(errno_text(errno));
    return ok();
  }

  Result<std::optional<FileId>> file_id(const std::string& path) override {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
      if (errno == ENOENT) return std::optional<FileId>();
      return make_error(errno_text(errno));
    }
    return std::optional<FileId>(FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)});
  }

  Result<void> create_directories(const std::string& path) override {
    if (path.empty()) return make_error("empty folder path");
    // Each prefix ending before a '/' is one ancestor; the full path is the last step.
    for (std::size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
      std::string prefix = path.substr(0, end);
      if (!prefix.empty() && prefix.back() != '/') {
        if (::mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) {
          return make_error(errno_text(errno));
        }
      }
      if (end == std::string::npos) break;
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return make_error(errno_text(errno));
    if (!S_ISDIR(st.st_mode)) return make_error(errno_text(ENOTDIR));
    return ok();
  }

  std::chrono::system_clock::time_point now() override { return std::chrono::system_clock::now(); }
  std::chrono::steady_clock::time_point monotonic_now() override { return std::chrono::steady_clock::now(); }

  IoStatus write_stdout(std::string_view bytes) override { return write_fd(STDOUT_FILENO, bytes); }

  void write_stderr(std::string_view bytes) override {
    std::lock_guard lock(stderr_mutex_);
    (void)write_all(bytes, [](std::string_view rest) { return write_fd(STDERR_FILENO, rest); });
  }

 private:
  std::mutex stderr_mutex_;
};

}  // namespace

std::string errno_text(int error) {
  const char* description = ::strerrordesc_np(error);
  std::string text = description != nullptr ? description : "Unknown error";
  return text + " (os error " + std::to_string(error) + ")";
}

LogEnv& system_log_env() {
  // Never destroyed: background threads may still log while static objects are torn down.
  static LogEnv* const env = new PosixLogEnv();
  return *env;
}

}  // namespace quillmar::platform
