// RgbaImage: pixels a page handed to the shell, and the resource the page holds them by.
//
// The pixels never change once made, so one image may be shared by everything that shows it
// (a menu icon keeps its pixels after the page released the image it came from).
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/result.h"
#include "shell/resource_table.h"

namespace quillmar::shell {

// Larger images are refused: far more than any icon needs, and width × height × 4 still fits
// comfortably in 32 bits.
constexpr std::uint32_t MAX_IMAGE_SIDE = 16384;

struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // width × height × 4 bytes, rows top to bottom, unpremultiplied
};

// Checks the size and the bytes (a JSON array of integers 0–255, exactly width × height × 4 of
// them) and makes the image. The error says what is wrong, without the "invalid args" prefix.
Result<RgbaImage> make_rgba_image(const nlohmann::json& bytes, std::uint64_t width, std::uint64_t height);

class ImageResource final : public Resource {
 public:
  explicit ImageResource(std::shared_ptr<const RgbaImage> image) : image_(std::move(image)) {}
  std::string_view kind() const override { return "image"; }
  const std::shared_ptr<const RgbaImage>& image() const { return image_; }

 private:
  std::shared_ptr<const RgbaImage> image_;
};

}  // namespace quillmar::shell
