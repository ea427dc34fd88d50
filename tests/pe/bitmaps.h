// Readers of the Windows bitmaps the tests compare with what they see: a bitmap file (.bmp), with
// the header fields that decide how Windows loads it, and the images of an icon file (.ico).
//
// Bounds-checked like pe_file.h: a damaged or foreign file gives an error, never a read past the
// end.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace quillmar::pe {

struct Bitmap {
  // The size of the header before the pixels: 40 for a BITMAPINFOHEADER; the later versions (108,
  // 124 bytes) add colour masks and an alpha channel.
  std::uint32_t header_bytes = 0;
  // As stored; a negative height means rows stored top-down. An icon's image counts its mask's
  // rows in the stored height too.
  std::int32_t width = 0, height = 0;
  std::uint16_t bits_per_pixel = 0;
  std::uint32_t compression = 0;  // 0: BI_RGB, no compression
  std::uint32_t palette_colours = 0;

  // The pixels of an uncompressed 24- or 32-bit bitmap as 0xAARRGGBB, top-down rows of
  // `columns`; 24-bit pixels are opaque.
  int columns = 0, rows = 0;
  std::vector<std::uint32_t> argb;
  std::uint32_t at(int x, int y) const { return argb[static_cast<std::size_t>(y) * columns + x]; }
};

Result<Bitmap> read_bmp(std::string_view file);
Result<Bitmap> read_bmp_file(const std::string& path);

// The image of `size` x `size` pixels in an icon file.
Result<Bitmap> read_ico_image(std::string_view ico, unsigned size);
Result<Bitmap> read_ico_image_file(const std::string& path, unsigned size);

}  // namespace quillmar::pe
