// The pixel reordering behind the window icon, kept free of Windows headers so that it can be
// checked on any platform.
//
// Settings hold icons as straight-alpha red-green-blue-alpha bytes; a 32-bit Windows icon bitmap
// takes blue-green-red-alpha with straight alpha as well, so only red and blue trade places and
// alpha passes through untouched (premultiplying it would darken every translucent edge).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quillmar::backend::win32 {

inline std::vector<std::uint8_t> bgra_from_rgba(std::span<const std::uint8_t> rgba) {
  std::vector<std::uint8_t> bgra(rgba.size());
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
    bgra[i + 0] = rgba[i + 2];
    bgra[i + 1] = rgba[i + 1];
    bgra[i + 2] = rgba[i + 0];
    bgra[i + 3] = rgba[i + 3];
  }
  return bgra;
}

}  // namespace quillmar::backend::win32
