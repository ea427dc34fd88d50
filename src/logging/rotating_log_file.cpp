#include "logging/rotating_log_file.h"

namespace quillmar::logging {
namespace {

// Pending bytes are usually one line; after an outage or a huge record the buffer is given back
// rather than held for the life of the process.
constexpr std::size_t RETAINED_PENDING_CAPACITY = 64 * 1024;

// A record's own write costs one system call; asking the file whether it still has a name costs
// another, which before every record would halve the throughput during a burst of records. Records
// further apart than this are each checked; within a burst, the first record of each interval.
constexpr std::chrono::milliseconds LINK_CHECK_INTERVAL{1};

}  // namespace

Result<std::unique_ptr<RotatingLogFile>> RotatingLogFile::open(platform::LogEnv& env, std::string path,
                                                               std::uint64_t max_size, std::size_t max_pending) {
  std::unique_ptr<RotatingLogFile> file(new RotatingLogFile(env, std::move(path), max_size, max_pending));
  std::lock_guard lock(file->mutex_);
  if (auto opened = file->open_file(); !opened) return opened.error();
  if (file->current_size_ >= file->max_size_) {
    if (auto rotated = file->rotate(); !rotated) return rotated.error();
  }
  return file;
}

RotatingLogFile::RotatingLogFile(platform::LogEnv& env, std::string path, std::uint64_t max_size,
                                 std::size_t max_pending)
    : env_(env), path_(std::move(path)), max_size_(max_size), max_pending_(max_pending) {}

std::uint64_t RotatingLogFile::current_size() const {
  std::lock_guard lock(mutex_);
  return current_size_;
}

std::size_t RotatingLogFile::pending_size() const {
  std::lock_guard lock(mutex_);
  return pending_.size();
}

Result<void> RotatingLogFile::write_bytes(std::string_view bytes) {
  std::lock_guard lock(mutex_);
  if (!pending_.empty() && pending_.size() + bytes.size() > max_pending_) {
    // The file may be writable again: make room before deciding to leave this record out.
    if (auto flushed = flush(); !flushed) {
      leave_out(bytes);
      return flushed;
    }
  }
  pending_ += bytes;
  return flush();
}

void RotatingLogFile::leave_out(std::string_view bytes) {
  if (dropped_records_ == 0) {
    // Reports of failed records end without a line feed, hence the leading one.
    env_.write_stderr("\nlogging: " + std::to_string(pending_.size()) + " bytes are waiting for the log file " +
                      path_ + ", which can't be written; further records are left out of the file until it "
                      "can be written again\n");
  }
  ++dropped_records_;
  dropped_bytes_ += bytes.size();
}

Result<void> RotatingLogFile::open_file() {
  auto opened = env_.open_for_append(path_);
  if (!opened) return make_error("can't open the log file " + path_ + ": " + opened.error().message);
  auto size = opened.value()->size();
  if (!size) return make_error("can't read the size of the log file " + path_ + ": " + size.error().message);
  auto id = opened.value()->id();
  if (!id) return make_error("can't tell which file the log file " + path_ + " is: " + id.error().message);
  file_ = std::move(opened.value());
  file_id_ = id.value();
  linked_checked_at_ = env_.monotonic_now();
  current_size_ = size.value();
  return ok();
}

Result<void> RotatingLogFile::rotate() {
  // Another instance of the launcher may append to the same path. If it rotated first, the path
  // names its fresh file (or nothing yet): that one is opened as it is, not deleted.
  auto at_path = env_.file_id(path_);
  if (!at_path) return make_error("can't tell which file the log file " + path_ + " is: " + at_path.error().message);
  file_.reset();
  if (at_path.value() && *at_path.value() == file_id_) {
    if (auto removed = env_.remove_file(path_); !removed) {
      return make_error("can't delete the full log file " + path_ + ": " + removed.error().message);
    }
  }
  return open_file();
}

Result<void> RotatingLogFile::flush() {
  if (pending_.empty()) return ok();
  if (file_) {
    // Another instance may have deleted this file in its own rotation: what went on into it would
    // be lost. The handle is asked, not the path; the path is looked up only when rotating.
    const auto now = env_.monotonic_now();
    if (now - linked_checked_at_ >= LINK_CHECK_INTERVAL) {
      linked_checked_at_ = now;
      if (auto linked = file_->linked(); linked && !linked.value()) file_.reset();
    }
  }
  if (!file_) {
    if (auto opened = open_file(); !opened) return opened;
  }
  // A rotation that found another instance's fresh file may have opened one that is itself
  // too full for the record: then that one is this instance's and goes too.
  for (int rotations = 0; rotations < 2 && current_size_ > 0 && current_size_ + pending_.size() > max_size_;
       ++rotations) {
    if (auto rotated = rotate(); !rotated) return rotated;
  }

  platform::IoStatus status =
      platform::write_all(pending_, [this](std::string_view rest) { return file_->write_some(rest); });
  current_size_ += status.bytes;
  // Bytes that did reach the file are not written a second time.
  pending_.erase(0, status.bytes);
  if (status.error != 0) {
    return make_error("can't write to the log file " + path_ + ": " + platform::errno_text(status.error));
  }

  if (pending_.capacity() > RETAINED_PENDING_CAPACITY) std::string().swap(pending_);
  if (dropped_records_ > 0) {
    env_.write_stderr("\nlogging: " + std::to_string(dropped_records_) + " records (" +
                      std::to_string(dropped_bytes_) + " bytes) were left out of the log file " + path_ +
                      " while it couldn't be written\n");
    dropped_records_ = 0;
    dropped_bytes_ = 0;
  }
  return ok();
}

}  // namespace quillmar::logging
