// The icon files under icons/ and the compiled-in window icon are both outputs of
// tools/make_icons.py. These tests read the committed files the way Windows and the
// desktop do, so a hand edit, a partial regeneration or a broken generator shows up here.
#include "settings/default_window_icon.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "platform/result.h"

namespace quillmar::settings {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Root of the source tree; every file path these tests open is built by appending a relative path
// to it.
const std::string kSourceDir = QUILLMAR_SOURCE_DIR;
// ICONDIR is three little-endian 16-bit fields: reserved, type and image count.
constexpr std::size_t kIconDirBytes = 6;
// Each ICONDIRENTRY is four single bytes, two 16-bit fields and two 32-bit fields, for 16 bytes.
constexpr std::size_t kIconDirEntryBytes = 16;
// A BITMAPINFOHEADER is 40 bytes; in an icon image the XOR pixels follow it directly, with no
// palette at 32 bits per pixel.
constexpr std::size_t kBitmapInfoHeaderBytes = 40;
constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// An empty file gives an empty vector, not an error; only a failed open or a stream marked bad
// fails.
Result<Bytes> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return make_error("cannot open " + path);
  Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return make_error("cannot read " + path);
  return bytes;
}

// Callers check the range first; the readers themselves stay branch-free.
std::uint32_t le16(const Bytes& b, std::size_t at) { return b[at] | (b[at + 1] << 8); }
// Builds the 32-bit value from two 16-bit halves, so it reads four bytes starting at `at`.
std::uint32_t le32(const Bytes& b, std::size_t at) { return le16(b, at) | (le16(b, at + 2) << 16); }
// The first byte is widened before the 24-bit shift so that a byte of 0x80 or more cannot shift
// into an int's sign bit.
std::uint32_t be32(const Bytes& b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3];
}

// Every field is widened to 32 bits so tests can compare it with unsigned literals; the first four
// come from single bytes at entry offsets 0 to 3.
struct IconDirEntry {
  std::uint32_t width_byte;
  std::uint32_t height_byte;
  std::uint32_t colour_count;
  std::uint32_t reserved;
  std::uint32_t planes;
  std::uint32_t bit_count;
  std::uint32_t bytes;
  std::uint32_t offset;
};

// `data` holds the whole file, and each entry's offset and byte count index into it.
struct IcoFile {
  std::uint32_t reserved;
  std::uint32_t type;
  std::vector<IconDirEntry> entries;
  Bytes data;

  // Only entries produced by `parse_ico` for this same `data` are bounds-checked; any other entry
  // could read past the end.
  Bytes image(const IconDirEntry& e) const {
    return Bytes(data.begin() + e.offset, data.begin() + e.offset + e.bytes);
  }
};

// Takes the bytes by value and moves them into the result only after every entry has been checked,
// so a failure leaves no partial `IcoFile`.
Result<IcoFile> parse_ico(Bytes data) {
  if (data.size() < kIconDirBytes) return make_error("shorter than ICONDIR");
  IcoFile ico{le16(data, 0), le16(data, 2), {}, {}};
  const std::size_t count = le16(data, 4);
  // The count is at most 65535, so `count * 16` cannot overflow before the size comparison.
  if (data.size() < kIconDirBytes + count * kIconDirEntryBytes) return make_error("directory runs past the end");
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = kIconDirBytes + i * kIconDirEntryBytes;
    IconDirEntry e{data[at], data[at + 1], data[at + 2], data[at + 3],
                   le16(data, at + 4), le16(data, at + 6), le32(data, at + 8), le32(data, at + 12)};
    // Summing in 64 bits keeps an offset near 2^32 from wrapping around and passing the check.
    if (std::uint64_t{e.offset} + e.bytes > data.size()) {
      return make_error("image " + std::to_string(i) + " runs past the end of the file");
    }
    ico.entries.push_back(e);
  }
  ico.data = std::move(data);
  return ico;
}

Result<IcoFile> load_icon_file() {
  auto bytes = read_file(kSourceDir + "/icons/icon.ico");
  if (!bytes) return bytes.error();
  return parse_ico(std::move(bytes).value());
}

// Mask rows are padded to whole 32-bit words: size 16 gives (16+31)/32*4 = 4 bytes, and size 48
// gives 8.
std::size_t mask_stride(std::uint32_t size) { return (size + 31) / 32 * 4; }

// The XOR bitmap of an icon image, bottom-up BGRA, turned into top-down RGBA.
Bytes bitmap_to_top_down_rgba(const Bytes& bmp, std::uint32_t size) {
  // The caller must make sure `bmp` holds the header plus size*size*4 pixel bytes, because nothing
  // here checks it.
  Bytes rgba;
  rgba.reserve(std::size_t{size} * size * 4);
  for (std::uint32_t y = 0; y < size; ++y) {
    // Output row y is stored row size-1-y; for size 16, y=0 reads stored row 15 at byte 40+15*64 =
    // 1000.
    const std::size_t row = kBitmapInfoHeaderBytes + std::size_t{size - 1 - y} * size * 4;
    for (std::uint32_t x = 0; x < size; ++x) {
      const std::size_t p = row + std::size_t{x} * 4;
      // Blue and red swap places, turning stored BGRA into RGBA, and alpha stays last.
      rgba.insert(rgba.end(), {bmp[p + 2], bmp[p + 1], bmp[p], bmp[p + 3]});
    }
  }
  return rgba;
}

// The reflected CRC-32 that PNG chunks carry, computed one bit at a time.
std::uint32_t crc32(const std::uint8_t* p, std::size_t n) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    // `0u - (crc & 1u)` is all ones exactly when the low bit is set, so the polynomial is XORed in
    // without a branch.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  // The register starts at all ones and is inverted at the end, as the standard CRC-32 requires.
  return ~crc;
}

// Width, height, bit depth and colour type come from IHDR; `chunks` lists every chunk type in file
// order, ending with IEND.
struct PngInfo {
  std::uint32_t width;
  std::uint32_t height;
  std::uint32_t bit_depth;
  std::uint32_t colour_type;
  std::vector<std::string> chunks;
};

// Walks the chunk list: signature, IHDR first, every CRC right, IEND last and exactly at the end.
Result<PngInfo> parse_png(const Bytes& png) {
  if (png.size() < 8 || !std::equal(std::begin(kPngSignature), std::end(kPngSignature), png.begin())) {
    return make_error("no PNG signature");
  }
  PngInfo info{};
  std::size_t at = 8;
  while (at < png.size()) {
    // A chunk needs at least 12 bytes: 4 for the length, 4 for the type and 4 for the CRC.
    if (png.size() - at < 12) return make_error("truncated chunk header at " + std::to_string(at));
    const std::uint32_t length = be32(png, at);
    // Written as a subtraction so that `at + 12 + length` cannot overflow with a huge length
    // field.
    if (png.size() - at - 12 < length) return make_error("chunk runs past the end at " + std::to_string(at));
    const std::string type(png.begin() + at + 4, png.begin() + at + 8);
    // The CRC covers the 4 type bytes plus the data, which is length+4 bytes starting at at+4.
    if (crc32(png.data() + at + 4, length + 4) != be32(png, at + 8 + length)) {
      return make_error("bad CRC in " + type);
    }
    if (info.chunks.empty()) {
      // IHDR data is always 13 bytes, so the fields read below stay inside the chunk.
      if (type != "IHDR" || length != 13) return make_error("first chunk is not a 13-byte IHDR");
      info.width = be32(png, at + 8);
      info.height = be32(png, at + 12);
      info.bit_depth = png[at + 16];
      info.colour_type = png[at + 17];
    }
    info.chunks.push_back(type);
    at += 12 + length;
    // The loop stops at the first IEND, so any bytes after it are left for the check on the final
    // line.
    if (type == "IEND") break;
  }
  // Also rejects data that is only the 8-byte signature, because then the loop never runs.
  if (info.chunks.empty() || info.chunks.back() != "IEND") return make_error("no IEND");
  if (at != png.size()) return make_error(std::to_string(png.size() - at) + " bytes after IEND");
  return info;
}

// --------------------------------------------------------------------------- icon.ico

class IconIcoFileTest : public ::testing::Test {
 protected:
  // A failing ASSERT here only returns from SetUp; subclasses check HasFatalFailure before going
  // on.
  void SetUp() override {
    auto parsed = load_icon_file();
    ASSERT_TRUE(parsed.ok()) << parsed.error().message;
    ico_ = std::move(parsed).value();
  }

  IcoFile ico_;
};

// The first image starts right after the directory: 6 + 6*16 = 102 bytes in.
TEST_F(IconIcoFileTest, IsAnIconDirectoryOfSixImagesPackedBackToBack) {
  EXPECT_EQ(ico_.reserved, 0u);
  EXPECT_EQ(ico_.type, 1u) << "1 is an icon, 2 a cursor";
  ASSERT_EQ(ico_.entries.size(), 6u);

  // Images follow the directory in directory order with no gaps and nothing after the last.
  std::size_t expected_offset = kIconDirBytes + ico_.entries.size() * kIconDirEntryBytes;
  for (std::size_t i = 0; i < ico_.entries.size(); ++i) {
    EXPECT_EQ(ico_.entries[i].offset, expected_offset) << "image " << i;
    // Each later image must start where the previous one ends.
    expected_offset = ico_.entries[i].offset + ico_.entries[i].bytes;
  }
  // After the loop, `expected_offset` is the end of the last image, which must be the end of the
  // file.
  EXPECT_EQ(expected_offset, ico_.data.size());
}

enum class Format { kBitmapWithMask, kPng };

struct IconImageCase {
  std::size_t index;
  std::uint32_t size;
  Format format;
  std::uint32_t bytes;
};

// googletest uses this overload to print a case in failure messages instead of dumping raw bytes.
void PrintTo(const IconImageCase& c, std::ostream* os) {
  *os << "image " << c.index << ": " << c.size << " px " << (c.format == Format::kPng ? "PNG" : "bitmap") << ", "
      << c.bytes << " bytes";
}

// The icon group of the executable is built from these images, in this order and of
// exactly these sizes.
constexpr IconImageCase kIconImages[] = {
    {0, 16, Format::kBitmapWithMask, 1'128},  {1, 32, Format::kBitmapWithMask, 4'264},
    {2, 48, Format::kBitmapWithMask, 9'640},  {3, 64, Format::kBitmapWithMask, 16'936},
    {4, 128, Format::kBitmapWithMask, 67'624}, {5, 256, Format::kPng, 12'692},
};

// Runs once for each row of `kIconImages`, with that row's entry and image bytes ready for the
// test.
class IconIcoImageTest : public IconIcoFileTest, public ::testing::WithParamInterface<IconImageCase> {
 protected:
  void SetUp() override {
    IconIcoFileTest::SetUp();
    // Stops if the base SetUp could not load or parse the file, so `ico_` is never indexed while
    // empty.
    if (HasFatalFailure()) return;
    // Guards the indexing on the next line in case the directory has fewer entries than the table
    // expects.
    ASSERT_LT(GetParam().index, ico_.entries.size());
    entry_ = ico_.entries[GetParam().index];
    image_ = ico_.image(entry_);
  }

  IconDirEntry entry_{};
  Bytes image_;
};

TEST_P(IconIcoImageTest, DirectoryEntryDescribesTheImage) {
  const IconImageCase& c = GetParam();
  // The directory stores each dimension in one byte, so a 256-pixel image writes 0.
  const std::uint32_t dimension_byte = c.size >= 256 ? 0 : c.size;  // 0 stands for 256
  EXPECT_EQ(entry_.width_byte, dimension_byte);
  EXPECT_EQ(entry_.height_byte, dimension_byte);
  EXPECT_EQ(entry_.colour_count, 0u);
  EXPECT_EQ(entry_.reserved, 0u);
  EXPECT_EQ(entry_.planes, 1u);
  EXPECT_EQ(entry_.bit_count, 32u);
  EXPECT_EQ(entry_.bytes, c.bytes);
}

// Checks both directions: a bitmap row must not start with the PNG signature, and the PNG row
// must.
TEST_P(IconIcoImageTest, OnlyTheLargestImageIsAPng) {
  const bool starts_as_png = image_.size() >= std::size(kPngSignature) &&
                             std::equal(std::begin(kPngSignature), std::end(kPngSignature), image_.begin());
  EXPECT_EQ(starts_as_png, GetParam().format == Format::kPng);
}

// Gives names such as "Bitmap16" and "Png256"; they are unique because each row has a different
// size.
std::string image_case_name(const ::testing::TestParamInfo<IconImageCase>& info) {
  return (info.param.format == Format::kPng ? "Png" : "Bitmap") + std::to_string(info.param.size);
}

INSTANTIATE_TEST_SUITE_P(IconIco, IconIcoImageTest, ::testing::ValuesIn(kIconImages), image_case_name);

// The same table without its last row, the one PNG image.
class IconIcoBitmapTest : public IconIcoImageTest {
 protected:
  // Asserts the format before loading, so a PNG row that reached this fixture fails at once.
  void SetUp() override {
    ASSERT_EQ(GetParam().format, Format::kBitmapWithMask);
    IconIcoImageTest::SetUp();
    if (HasFatalFailure()) return;
    // Pins the image size to the table before the tests index into it.
    ASSERT_EQ(image_.size(), GetParam().bytes);
  }
};

TEST_P(IconIcoBitmapTest, HeaderDescribesA32BitBitmapWithMask) {
  const std::uint32_t size = GetParam().size;
  // Header, then XOR pixels, then mask; for size 16 that is 40 + 1024 + 4*16 = 1128 bytes,
  // matching the table.
  ASSERT_EQ(image_.size(), kBitmapInfoHeaderBytes + std::size_t{size} * size * 4 + mask_stride(size) * size);
  EXPECT_EQ(le32(image_, 0), kBitmapInfoHeaderBytes) << "biSize";
  EXPECT_EQ(le32(image_, 4), size) << "biWidth";
  // In an icon the header height is twice the image height, because it covers both the XOR bitmap
  // and the AND mask.
  EXPECT_EQ(le32(image_, 8), 2 * size) << "biHeight counts the XOR bitmap and the AND mask";
  EXPECT_EQ(le16(image_, 12), 1u) << "biPlanes";
  EXPECT_EQ(le16(image_, 14), 32u) << "biBitCount";
  EXPECT_EQ(le32(image_, 16), 0u) << "biCompression is BI_RGB";
}

TEST_P(IconIcoBitmapTest, MaskIsSetExactlyWhereThePixelIsFullyTransparent) {
  const std::uint32_t size = GetParam().size;
  // Both are stored bottom-up, so row r of the mask belongs to row r of the pixels.
  const std::size_t mask_start = kBitmapInfoHeaderBytes + std::size_t{size} * size * 4;
  std::size_t transparent = 0;
  for (std::uint32_t row = 0; row < size; ++row) {
    for (std::uint32_t x = 0; x < size; ++x) {
      const std::uint8_t alpha = image_[kBitmapInfoHeaderBytes + (std::size_t{row} * size + x) * 4 + 3];
      // Each mask row is `mask_stride` bytes long, with one bit per pixel.
      const std::uint8_t mask_byte = image_[mask_start + row * mask_stride(size) + x / 8];
      // Mask bits run most significant first: column 10 is byte 1, bit 0x20.
      const bool masked = (mask_byte & (0x80 >> (x % 8))) != 0;
      ASSERT_EQ(masked, alpha == 0) << "stored row " << row << ", column " << x;
      transparent += masked;
    }
  }
  // The artwork's rounded corners leave some pixels out, the square itself most of them in.
  EXPECT_GT(transparent, 0u);
  // Transparent pixels must be fewer than a quarter of the image, so most of the square is opaque.
  EXPECT_LT(transparent, std::size_t{size} * size / 4);
}

// Leaves out the last row, the PNG; this relies on the PNG being last, which the SetUp assertion
// enforces.
INSTANTIATE_TEST_SUITE_P(IconIco, IconIcoBitmapTest,
                         ::testing::ValuesIn(std::begin(kIconImages), std::end(kIconImages) - 1), image_case_name);

TEST_F(IconIcoFileTest, LargestImageIsAValidRgbaPng) {
  ASSERT_EQ(ico_.entries.size(), 6u);
  // Entry 5 is the 256-pixel image, which the table marks as PNG.
  auto png = parse_png(ico_.image(ico_.entries[5]));
  ASSERT_TRUE(png.ok()) << png.error().message;
  EXPECT_EQ(png->width, 256u);
  EXPECT_EQ(png->height, 256u);
  EXPECT_EQ(png->bit_depth, 8u);
  // In IHDR, colour type 6 is truecolour with alpha.
  EXPECT_EQ(png->colour_type, 6u) << "8-bit RGBA";
}

// --------------------------------------------------------------------------- window icon

TEST_F(IconIcoFileTest, DefaultWindowIconIsTheSixteenPixelImageAsTopDownRgba) {
  ASSERT_FALSE(ico_.entries.empty());
  const IconDirEntry& first = ico_.entries[0];
  ASSERT_EQ(first.width_byte, DEFAULT_WINDOW_ICON_WIDTH);
  ASSERT_EQ(first.height_byte, DEFAULT_WINDOW_ICON_HEIGHT);
  const Bytes bmp = ico_.image(first);
  // Keeps `bitmap_to_top_down_rgba` from reading past the end of the image bytes.
  ASSERT_GE(bmp.size(), kBitmapInfoHeaderBytes + DEFAULT_WINDOW_ICON_BYTES);

  const Bytes expected = bitmap_to_top_down_rgba(bmp, DEFAULT_WINDOW_ICON_WIDTH);
  ASSERT_EQ(expected.size(), DEFAULT_WINDOW_ICON_RGBA.size());
  // Name the first differing pixel rather than dumping 1,024 bytes.
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // Compared as int so that a failure prints numbers rather than raw characters.
    ASSERT_EQ(int{DEFAULT_WINDOW_ICON_RGBA[i]}, int{expected[i]})
        << "pixel (" << (i / 4) % DEFAULT_WINDOW_ICON_WIDTH << ", " << (i / 4) / DEFAULT_WINDOW_ICON_WIDTH
        << ") channel " << "RGBA"[i % 4] << "; rerun tools/make_icons.py";
  }
}

// The comparison above trusts the icon file's own row order and channel order; this pins
// both to the artwork: transparent rounded corners, an opaque middle, and a gradient that is
// blue at the top-left and teal at the bottom-right (the quill crosses the other diagonal).
TEST(DefaultWindowIconPixels, IsTopDownRgbaOfTheArtwork) {
  // Returns int channels so that the `+ 60` and `+ 40` sums below cannot wrap the way 8-bit values
  // would.
  auto pixel = [](std::size_t x, std::size_t y) {
    const std::size_t at = (y * DEFAULT_WINDOW_ICON_WIDTH + x) * 4;
    struct Rgba {
      int r, g, b, a;
    };
    return Rgba{DEFAULT_WINDOW_ICON_RGBA[at], DEFAULT_WINDOW_ICON_RGBA[at + 1], DEFAULT_WINDOW_ICON_RGBA[at + 2],
                DEFAULT_WINDOW_ICON_RGBA[at + 3]};
  };
  // All four corners must be fully transparent, and the centre fully opaque.
  EXPECT_EQ(pixel(0, 0).a, 0);
  EXPECT_EQ(pixel(15, 0).a, 0);
  EXPECT_EQ(pixel(0, 15).a, 0);
  EXPECT_EQ(pixel(15, 15).a, 0);
  EXPECT_EQ(pixel(8, 8).a, 255);

  const auto top_left = pixel(2, 2);
  const auto bottom_right = pixel(13, 13);
  ASSERT_EQ(top_left.a, 255);
  ASSERT_EQ(bottom_right.a, 255);
  // Pixel (2,2) must be opaque, with blue exceeding both green and red by more than 60.
  EXPECT_GT(top_left.b, top_left.g + 60) << "top-left should be ink blue";
  EXPECT_GT(top_left.b, top_left.r + 60);
  EXPECT_GT(bottom_right.g, bottom_right.r + 60) << "bottom-right should be teal";
  EXPECT_GT(bottom_right.g, top_left.g + 40);
}

// --------------------------------------------------------------------------- PNG files

struct PngFileCase {
  const char* path;
  std::uint32_t size;
};

// The @2x file is checked at 256 pixels, twice its 128 name.
constexpr PngFileCase kPngFiles[] = {
    {"icons/32x32.png", 32},
    {"icons/128x128.png", 128},
    {"icons/128x128@2x.png", 256},
};

void PrintTo(const PngFileCase& c, std::ostream* os) { *os << c.path; }

class IconPngFileTest : public ::testing::TestWithParam<PngFileCase> {};

// Each path is read relative to the source tree, then parsed in full, checking every CRC.
TEST_P(IconPngFileTest, IsAValidRgbaPngOfItsNamedSize) {
  auto bytes = read_file(kSourceDir + "/" + GetParam().path);
  ASSERT_TRUE(bytes.ok()) << bytes.error().message;
  auto png = parse_png(bytes.value());
  ASSERT_TRUE(png.ok()) << png.error().message;
  EXPECT_EQ(png->width, GetParam().size);
  EXPECT_EQ(png->height, GetParam().size);
  EXPECT_EQ(png->bit_depth, 8u);
  EXPECT_EQ(png->colour_type, 6u) << "8-bit RGBA";
}

INSTANTIATE_TEST_SUITE_P(IconPngs, IconPngFileTest, ::testing::ValuesIn(kPngFiles),
                         [](const ::testing::TestParamInfo<PngFileCase>& info) {
                           // The sizes in `kPngFiles` are distinct, so the generated test names
                           // are unique.
                           return "Png" + std::to_string(info.param.size);
                         });

// --------------------------------------------------------------------------- the reader itself

// The reader has to notice damage, or passing the checks above would say little.
TEST(IconFileReader, RejectsDamagedPngData) {
  auto bytes = read_file(kSourceDir + "/icons/32x32.png");
  ASSERT_TRUE(bytes.ok()) << bytes.error().message;
  // The intact file must parse first, so each failure below comes from the damage alone.
  ASSERT_TRUE(parse_png(bytes.value()).ok());

  Bytes flipped = bytes.value();
  // One flipped bit in chunk data is enough to make that chunk's CRC check fail.
  flipped[45] ^= 0x01;  // inside the IDAT chunk's data
  EXPECT_FALSE(parse_png(flipped).ok());

  Bytes truncated(bytes.value().begin(), bytes.value().end() - 1);
  // Dropping the last byte leaves the 12-byte IEND chunk with only 11 bytes, which trips the
  // truncated-header check.
  EXPECT_FALSE(parse_png(truncated).ok());

  Bytes trailing = bytes.value();
  trailing.push_back(0);
  // A byte after IEND is left over when the loop ends, so the trailing-bytes check fails.
  EXPECT_FALSE(parse_png(trailing).ok());
}

TEST(IconFileReader, RejectsADirectoryPointingPastTheEnd) {
  // One entry claiming 16 bytes at offset 22, in a file that ends at 30.
  Bytes ico = {0, 0, 1, 0, 1, 0, 16, 16, 0, 0, 1, 0, 32, 0, 16, 0, 0, 0, 22, 0, 0, 0};
  // The entry ends at 22 + 16 = 38, which is past the 30-byte end of the file, so the bounds check
  // rejects it.
  ico.resize(30);
  EXPECT_FALSE(parse_ico(ico).ok());
  // At 38 bytes the image ends exactly at the end of the file, and the file is accepted.
  ico.resize(38);
  EXPECT_TRUE(parse_ico(ico).ok());
}

}  // namespace
}  // namespace quillmar::settings
