#include "shell/image.h"

#include <string>

namespace quillmar::shell {

Result<RgbaImage> make_rgba_image(const nlohmann::json& bytes, std::uint64_t width, std::uint64_t height) {
  if (width == 0 || height == 0) return make_error("an image must be at least 1 × 1 pixels");
  if (width > MAX_IMAGE_SIDE || height > MAX_IMAGE_SIDE) {
    return make_error("an image may be at most " + std::to_string(MAX_IMAGE_SIDE) + " × " +
                      std::to_string(MAX_IMAGE_SIDE) + " pixels, not " + std::to_string(width) + " × " +
                      std::to_string(height));
  }
  if (!bytes.is_array()) return make_error("rgba must be an array of bytes");
  const std::uint64_t expected = width * height * 4;
  if (bytes.size() != expected) {
    return make_error("rgba holds " + std::to_string(bytes.size()) + " bytes, but a " + std::to_string(width) + " × " +
                      std::to_string(height) + " image needs " + std::to_string(expected) + " (width × height × 4)");
  }
  RgbaImage image;
  image.width = static_cast<std::uint32_t>(width);
  image.height = static_cast<std::uint32_t>(height);
  image.rgba.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto& byte = bytes[i];
    // Signed or unsigned alike: parsed text gives unsigned numbers, values built in code signed ones.
    bool is_byte = byte.is_number_unsigned()
                       ? byte.get<std::uint64_t>() <= 255
                       : byte.is_number_integer() && byte.get<std::int64_t>() >= 0 && byte.get<std::int64_t>() <= 255;
    if (!is_byte) return make_error("rgba[" + std::to_string(i) + "] must be a byte (an integer from 0 to 255)");
    image.rgba.push_back(static_cast<std::uint8_t>(byte.get<std::uint64_t>()));
  }
  return image;
}

}  // namespace quillmar::shell
