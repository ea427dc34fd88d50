// Little-endian reads of a file's bytes that report running off the end instead of doing it, for
// the tests' readers of Windows formats (pe_file.h, bitmaps.h).
#pragma once

#include <cstdint>
#include <string_view>

namespace quillmar::pe {

class Bytes {
 public:
  explicit Bytes(std::string_view data) : data_(data) {}

  bool has(std::uint64_t offset, std::uint64_t size) const {
    return offset <= data_.size() && size <= data_.size() - offset;
  }
  std::uint64_t u(std::uint64_t offset, unsigned size) const {
    std::uint64_t value = 0;
    for (unsigned i = 0; i < size; ++i) {
      value |= static_cast<std::uint64_t>(static_cast<unsigned char>(data_[offset + i])) << (8 * i);
    }
    return value;
  }
  std::uint16_t u16(std::uint64_t offset) const { return static_cast<std::uint16_t>(u(offset, 2)); }
  std::uint32_t u32(std::uint64_t offset) const { return static_cast<std::uint32_t>(u(offset, 4)); }
  std::int32_t i32(std::uint64_t offset) const { return static_cast<std::int32_t>(u32(offset)); }
  std::uint64_t u64(std::uint64_t offset) const { return u(offset, 8); }
  std::string_view slice(std::uint64_t offset, std::uint64_t size) const { return data_.substr(offset, size); }

 private:
  std::string_view data_;
};

}  // namespace quillmar::pe
