// RotatingLogFile: the size-limited log file, keeping one file only.
//
// The file is opened for appending and stays open. Its size is tracked in memory (its length when
// opened plus every byte written since), never re-read per record. Before each record, if the
// file is not empty and the record would take it past the maximum size, the file is deleted and
// started afresh; no older copy is kept. A record longer than the maximum still goes whole into
// an empty file, and the next record then starts a fresh one.
//
// Every write is flushed before write() returns: the bytes go to the OS with write(2), so the
// file is complete up to the last record at any moment and nothing is left to flush at exit.
//
// Failures: a failed open, rotation or write is returned to the caller (which reports it) and the
// record's bytes stay pending; they are written ahead of the next record. Bytes that did reach the
// file are never written twice. Pending bytes are bounded by `max_pending` (the logger uses
// MAX_PENDING_LOG_BYTES, 1 MiB): when a record would take them past the bound, the waiting bytes
// are flushed first, and if that fails too the record is left out of the file (it still reaches
// the other outputs). The first record left out prints one line on standard error saying so, and
// the first successful write afterwards prints one line with how many records and bytes were left
// out. A single record is always accepted when nothing else waits, whatever its length.
//
// Several launchers may append to one path at once, each with its own count. A rotation deletes
// the file only if the path still names the file this instance has open; otherwise another
// instance rotated first, and the path is reopened as it is. Before a record the open file is
// asked (one fstat, no path lookup) whether it still has a name, and one another instance rotated
// away is left for the path's current file. That check runs at most once a millisecond (by the
// env's monotonic clock): records further apart are each checked, while in a burst the records of one
// millisecond may still go to a file another instance has just deleted. So may a record written
// the moment another instance rotates, between a check and the write or deletion it allows;
// closing that would take a lock shared across processes around every record.
//
// Thread safety: one lock covers appending to the pending bytes, the size check, rotation, the
// write and the flush, so lines never interleave and a rotation never races a write.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "logging/log_target.h"
#include "platform/log_env.h"
#include "platform/result.h"

namespace quillmar::logging {

class RotatingLogFile final : public LogTarget {
 public:
  // Opens (creating) the file at `path`; if it already holds `max_size` bytes or more, rotates
  // once. Any failure is returned. `env` must outlive the object.
  static Result<std::unique_ptr<RotatingLogFile>> open(platform::LogEnv& env, std::string path,
                                                       std::uint64_t max_size, std::size_t max_pending);

  RotatingLogFile(const RotatingLogFile&) = delete;
  RotatingLogFile& operator=(const RotatingLogFile&) = delete;

  Result<void> write(const LogLine& line) override { return write_bytes(line.bytes()); }
  // Appends `bytes` (whole lines, each with its line feed) as one record and flushes.
  Result<void> write_bytes(std::string_view bytes);

  const std::string& path() const { return path_; }
  std::uint64_t current_size() const;
  std::size_t pending_size() const;

 private:
  RotatingLogFile(platform::LogEnv& env, std::string path, std::uint64_t max_size, std::size_t max_pending);

  Result<void> open_file();
  Result<void> rotate();
  Result<void> flush();
  void leave_out(std::string_view bytes);

  platform::LogEnv& env_;
  const std::string path_;
  const std::uint64_t max_size_;
  const std::size_t max_pending_;

  mutable std::mutex mutex_;
  std::unique_ptr<platform::AppendFile> file_;
  platform::FileId file_id_;  // of the open file
  std::chrono::steady_clock::time_point linked_checked_at_;
  std::uint64_t current_size_ = 0;
  std::string pending_;
  std::uint64_t dropped_records_ = 0;
  std::uint64_t dropped_bytes_ = 0;
};

}  // namespace quillmar::logging
