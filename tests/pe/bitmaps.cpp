#include "bitmaps.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "le_bytes.h"

namespace quillmar::pe {
namespace {

Result<std::string> read_whole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return make_error("cannot open " + path);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// The header at `at` and, for uncompressed 24- and 32-bit bitmaps, the pixels at `pixels`. An
// icon's image has its mask below the pixels, counted in the stored height.
Result<Bitmap> read_dib(const Bytes& bytes, std::uint64_t at, std::uint64_t pixels, bool icon) {
  if (!bytes.has(at, 40)) return make_error("bitmap header outside the file");
  Bitmap bitmap;
  bitmap.header_bytes = bytes.u32(at);
  if (bitmap.header_bytes < 40 || !bytes.has(at, bitmap.header_bytes)) {
    return make_error("bitmap header outside the file");
  }
  bitmap.width = bytes.i32(at + 4);
  bitmap.height = bytes.i32(at + 8);
  if (bytes.u16(at + 12) != 1) return make_error("a bitmap of more than one plane");
  bitmap.bits_per_pixel = bytes.u16(at + 14);
  bitmap.compression = bytes.u32(at + 16);
  bitmap.palette_colours = bytes.u32(at + 32);
  const bool readable = (bitmap.bits_per_pixel == 24 || bitmap.bits_per_pixel == 32) && bitmap.compression == 0;
  if (!readable) return bitmap;

  const bool top_down = bitmap.height < 0;
  const std::int64_t stored_rows = std::abs(static_cast<std::int64_t>(bitmap.height));
  if (bitmap.width <= 0 || stored_rows == 0 || bitmap.width > 1 << 16 || stored_rows > 1 << 16) {
    return make_error("a bitmap of " + std::to_string(bitmap.width) + " x " + std::to_string(bitmap.height) +
                      " pixels");
  }
  bitmap.columns = bitmap.width;
  bitmap.rows = static_cast<int>(icon ? stored_rows / 2 : stored_rows);
  const unsigned pixel_bytes = bitmap.bits_per_pixel / 8u;
  const std::uint64_t row_bits = std::uint64_t{static_cast<unsigned>(bitmap.width)} * bitmap.bits_per_pixel;
  const std::uint64_t stride = (row_bits + 31) / 32 * 4;  // rows are padded to whole 32-bit words
  if (!bytes.has(pixels, stride * static_cast<unsigned>(bitmap.rows))) return make_error("pixels outside the file");
  bitmap.argb.reserve(static_cast<std::size_t>(bitmap.columns) * bitmap.rows);
  for (int y = 0; y < bitmap.rows; ++y) {
    const std::uint64_t row = pixels + stride * static_cast<unsigned>(top_down ? y : bitmap.rows - 1 - y);
    for (int x = 0; x < bitmap.columns; ++x) {
      const std::uint64_t p = row + std::uint64_t{static_cast<unsigned>(x)} * pixel_bytes;
      // Blue, green, red and, in 32 bits, alpha: little-endian 0xAARRGGBB.
      bitmap.argb.push_back(pixel_bytes == 4 ? bytes.u32(p) : 0xFF000000u | static_cast<std::uint32_t>(bytes.u(p, 3)));
    }
  }
  return bitmap;
}

}  // namespace

Result<Bitmap> read_bmp(std::string_view file) {
  const Bytes bytes(file);
  if (!bytes.has(0, 14) || bytes.u16(0) != 0x4D42) return make_error("no BM file header");
  if (bytes.u32(2) != file.size()) return make_error("the file header's size is not the file's");
  return read_dib(bytes, 14, bytes.u32(10), false);
}

Result<Bitmap> read_bmp_file(const std::string& path) {
  auto file = read_whole(path);
  if (!file) return file.error();
  auto bitmap = read_bmp(*file);
  if (!bitmap) return make_error(path + ": " + bitmap.error().message);
  return bitmap;
}

Result<Bitmap> read_ico_image(std::string_view ico, unsigned size) {
  const Bytes bytes(ico);
  if (!bytes.has(0, 6) || bytes.u16(0) != 0 || bytes.u16(2) != 1) return make_error("no icon directory");
  const unsigned images = bytes.u16(4);
  if (!bytes.has(6, std::uint64_t{images} * 16)) return make_error("icon directory outside the file");
  for (unsigned i = 0; i < images; ++i) {
    const std::uint64_t entry = 6 + std::uint64_t{i} * 16;
    // 256 px is stored as 0.
    if (bytes.u(entry, 1) != size % 256 || bytes.u(entry + 1, 1) != size % 256) continue;
    const std::uint64_t offset = bytes.u32(entry + 12);
    if (!bytes.has(offset, 4)) return make_error("icon image outside the file");
    // The pixels follow the header; a bitmap of 32 bits has no palette.
    return read_dib(bytes, offset, offset + bytes.u32(offset), true);
  }
  return make_error("no image of " + std::to_string(size) + " px");
}

Result<Bitmap> read_ico_image_file(const std::string& path, unsigned size) {
  auto file = read_whole(path);
  if (!file) return file.error();
  auto image = read_ico_image(*file, size);
  if (!image) return make_error(path + ": " + image.error().message);
  return image;
}

}  // namespace quillmar::pe
