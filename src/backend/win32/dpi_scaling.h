// Logical pixels to device pixels, kept free of Windows headers so that it can be checked on any
// platform. Windows counts 96 dots per inch as a scale of 1.
#pragma once

#include <cmath>

namespace quillmar::backend::win32 {

inline constexpr unsigned BASE_DPI = 96;

inline int physical_pixels(double logical, unsigned dpi) {
  return static_cast<int>(std::lround(logical * static_cast<double>(dpi) / static_cast<double>(BASE_DPI)));
}

inline double scale_factor(unsigned dpi) { return static_cast<double>(dpi) / static_cast<double>(BASE_DPI); }

}  // namespace quillmar::backend::win32
