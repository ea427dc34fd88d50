// OwnedHandle: one operating-system handle (a file descriptor on POSIX, a HANDLE on Windows),
// closed when its owner goes out of scope.
#pragma once

#include <cstddef>
#include <string_view>
#include <utility>

#include "platform/result.h"

namespace quillmar::platform {

class OwnedHandle {
 public:
#ifdef _WIN32
  using Native = void*;  // HANDLE; null and INVALID_HANDLE_VALUE both mean "none"
  static inline const Native invalid = nullptr;
#else
  using Native = int;
  static constexpr Native invalid = -1;
#endif

  OwnedHandle() = default;
  explicit OwnedHandle(Native handle) : handle_(handle) {}
  OwnedHandle(OwnedHandle&& other) noexcept : handle_(std::exchange(other.handle_, invalid)) {}
  OwnedHandle& operator=(OwnedHandle&& other) noexcept {
    if (this != &other) reset(std::exchange(other.handle_, invalid));
    return *this;
  }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  ~OwnedHandle() { reset(); }

  Native get() const { return handle_; }
  bool valid() const;
  Native release() { return std::exchange(handle_, invalid); }
  void reset(Native handle = invalid);

 private:
  Native handle_ = invalid;
};

// Reads up to `size` bytes from the read end of a pipe; 0 once every writer has closed it.
// An interrupted read is repeated.
Result<std::size_t> read_pipe(const OwnedHandle& pipe, char* buffer, std::size_t size);

// Writes all of `bytes` to the write end of a pipe.
Result<void> write_pipe(const OwnedHandle& pipe, std::string_view bytes);

}  // namespace quillmar::platform
