#include "backend/win32/window_icon.h"

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "backend/win32/icon_pixels.h"
#include "platform/win32/utf16.h"

namespace quillmar::backend::win32 {

Result<UniqueIcon> make_window_icon(const settings::IconImage& image) {
  constexpr std::uint32_t max_side = 1024;
  if (image.width == 0 || image.height == 0 || image.width > max_side || image.height > max_side) {
    return make_error("the window icon is " + std::to_string(image.width) + " x " + std::to_string(image.height) +
                      " pixels");
  }
  const std::size_t expected = std::size_t{image.width} * image.height * 4;
  if (image.rgba.size() != expected) {
    return make_error("the window icon holds " + std::to_string(image.rgba.size()) + " bytes instead of " +
                      std::to_string(expected));
  }
  const int width = static_cast<int>(image.width);
  const int height = static_cast<int>(image.height);

  // A V5 header with an explicit alpha mask is the documented way to hand Windows an icon whose
  // alpha channel counts; the negative height makes the rows top-down, as the settings keep them.
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof header;
  header.bV5Width = width;
  header.bV5Height = -height;
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  header.bV5RedMask = 0x00FF0000;
  header.bV5GreenMask = 0x0000FF00;
  header.bV5BlueMask = 0x000000FF;
  header.bV5AlphaMask = 0xFF000000;

  UniqueScreenDc screen(GetDC(nullptr));
  if (!screen) return platform::win32::last_windows_error("cannot reach the screen for the window icon");
  void* bits = nullptr;
  UniqueBitmap color(CreateDIBSection(screen.get(), reinterpret_cast<const BITMAPINFO*>(&header), DIB_RGB_COLORS,
                                      &bits, nullptr, 0));
  if (!color || bits == nullptr) return platform::win32::last_windows_error("cannot create the window icon's bitmap");
  const std::vector<std::uint8_t> bgra = bgra_from_rgba(image.rgba);
  std::memcpy(bits, bgra.data(), bgra.size());
  GdiFlush();

  // Monochrome rows are padded to 16 bits; all zero means "opaque" wherever the alpha is ignored.
  const std::size_t mask_stride = ((image.width + 15) / 16) * 2;
  const std::vector<std::uint8_t> mask_bits(mask_stride * image.height, 0);
  UniqueBitmap mask(CreateBitmap(width, height, 1, 1, mask_bits.data()));
  if (!mask) return platform::win32::last_windows_error("cannot create the window icon's mask");

  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmMask = mask.get();
  info.hbmColor = color.get();
  UniqueIcon icon(CreateIconIndirect(&info));  // copies both bitmaps
  if (!icon) return platform::win32::last_windows_error("cannot create the window icon");
  return icon;
}

}  // namespace quillmar::backend::win32
