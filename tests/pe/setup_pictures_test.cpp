// The pictures of the setup program's pages as the Windows build makes them from icons/
// (windows/installer/CMakeLists.txt): bitmaps that NSIS's Modern UI and Windows' LoadImage show as
// they are, each with our icon on a plain background, pixel for pixel: not scaled, and its
// transparent corners laid onto the background. The side picture in its size at 96 dpi; the header
// picture in each height the header can have (cmake/setup_pictures.cmake), the one for Windows'
// own dialog font at 96 dpi in NSIS's size for it, 150 x 57.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "bitmaps.h"

namespace quillmar::pe {
namespace {

struct PagePicture {
  std::string name;
  std::string file;
  int width;  // 0: any
  int height;
  // The image of icons/icon.ico drawn on it; 0: whichever of its images fits with 2 px above and
  // below (the header pictures take the largest that suits their height).
  unsigned icon_pixels;
};

void PrintTo(const PagePicture& picture, std::ostream* out) { *out << picture.name; }

constexpr int HEADER_PICTURE_HEIGHTS[] = {QUILLMAR_HEADER_PICTURE_HEIGHTS};
constexpr int STANDARD_HEADER_HEIGHT = QUILLMAR_HEADER_PICTURE_STANDARD_HEIGHT;
// The images of icons/icon.ico small enough for a header.
constexpr unsigned HEADER_ICONS[] = {32, 48, 64, 128};

std::vector<PagePicture> page_pictures() {
  // The finish page's (MUI_WELCOMEFINISHPAGE_BITMAP).
  std::vector<PagePicture> pictures{{"Side", "side-picture.bmp", 164, 314, 128}};
  // The other pages' header, one for each height; at the standard height the one the Modern UI
  // documents (MUI_HEADERIMAGE_BITMAP).
  for (int height : HEADER_PICTURE_HEIGHTS) {
    const bool standard = height == STANDARD_HEADER_HEIGHT;
    pictures.push_back({"Header" + std::to_string(height), "header-picture-" + std::to_string(height) + ".bmp",
                        standard ? 150 : 0, height, standard ? 48u : 0u});
  }
  return pictures;
}

// One channel of a premultiplied-alpha composition may round either way.
constexpr int ROUNDING = 1;

int channel(std::uint32_t argb, int shift) { return static_cast<int>((argb >> shift) & 0xFF); }

// Whether `shown` is `icon_pixel` laid onto the opaque `background`.
bool composited(std::uint32_t shown, std::uint32_t icon_pixel, std::uint32_t background) {
  const int alpha = channel(icon_pixel, 24);
  for (int shift : {16, 8, 0}) {
    const int want = (channel(icon_pixel, shift) * alpha + channel(background, shift) * (255 - alpha) + 127) / 255;
    if (std::abs(channel(shown, shift) - want) > ROUNDING) return false;
  }
  return true;
}

class SetupPicture : public testing::TestWithParam<PagePicture> {
 protected:
  void SetUp() override {
    auto read = read_bmp_file(std::string(QUILLMAR_SETUP_PICTURES "/") + GetParam().file);
    ASSERT_TRUE(read.ok()) << read.error().message;
    picture_ = std::move(read).value();
  }
  Bitmap picture_;
};

TEST_P(SetupPicture, IsAnUncompressed24BitBitmapWithoutAlphaOfThePagesSize) {
  // Not one of the later headers, whose alpha channel LoadImage would not lay onto anything.
  EXPECT_EQ(picture_.header_bytes, 40u) << "a BITMAPINFOHEADER";
  EXPECT_EQ(picture_.bits_per_pixel, 24);
  EXPECT_EQ(picture_.compression, 0u) << "BI_RGB";
  EXPECT_EQ(picture_.palette_colours, 0u);
  if (GetParam().width != 0) {
    EXPECT_EQ(picture_.width, GetParam().width);
  }
  // Positive: bottom-up rows, which every reader of bitmaps takes.
  EXPECT_EQ(picture_.height, GetParam().height);
}

TEST_P(SetupPicture, ShowsTheIconPixelForPixelOnAPlainBackground) {
  if (GetParam().width != 0) {
    ASSERT_EQ(picture_.columns, GetParam().width);
  }
  ASSERT_EQ(picture_.rows, GetParam().height);
  const std::uint32_t background = picture_.at(0, 0);
  const int right = picture_.columns - 1, bottom = picture_.rows - 1;
  EXPECT_EQ(picture_.at(right, 0), background);
  EXPECT_EQ(picture_.at(0, bottom), background);
  EXPECT_EQ(picture_.at(right, bottom), background);

  // The image asked for, or else any of the header's sizes that fits.
  std::vector<unsigned> sizes;
  for (unsigned size : HEADER_ICONS) {
    if (GetParam().icon_pixels == 0 ? static_cast<int>(size) + 4 <= picture_.rows : size == GetParam().icon_pixels) {
      sizes.push_back(size);
    }
  }
  if (sizes.empty()) sizes.push_back(GetParam().icon_pixels);
  std::optional<std::pair<int, int>> found;
  for (unsigned size : sizes) {
    auto read = read_ico_image_file(QUILLMAR_SOURCE_DIR "/icons/icon.ico", size);
    ASSERT_TRUE(read.ok()) << read.error().message;
    const Bitmap& icon = read.value();
    auto shows_icon_at = [&](int left, int top) {
      for (int y = 0; y < icon.rows; ++y) {
        for (int x = 0; x < icon.columns; ++x) {
          if (!composited(picture_.at(left + x, top + y), icon.at(x, y), background)) return false;
        }
      }
      return true;
    };
    for (int top = 0; !found && top + icon.rows <= picture_.rows; ++top) {
      for (int left = 0; !found && left + icon.columns <= picture_.columns; ++left) {
        if (shows_icon_at(left, top)) found.emplace(left, top);
      }
    }
  }
  EXPECT_TRUE(found.has_value()) << "no image of icons/icon.ico (" << ::testing::PrintToString(sizes) << " px) is in "
                                 << GetParam().file << " as it is, on its background";
}

INSTANTIATE_TEST_SUITE_P(PagePictures, SetupPicture, testing::ValuesIn(page_pictures()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace quillmar::pe
