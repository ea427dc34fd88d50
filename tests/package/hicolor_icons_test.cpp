// The hicolor icons the build makes for the desktop entry: every size a desktop asks for, each
// one our own artwork's drawing for that size (tools/make_icons.py draws each size on its own
// pixel grid): icons/32x32.png, icons/128x128.png, icons/128x128@2x.png (256 px), and for the
// other sizes the image of that size in icons/icon.ico.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int SIZES[] = {16, 32, 48, 64, 128, 256};
// The largest difference of one premultiplied channel (0-255) between a generated icon and our
// drawing: re-encoding may round, nothing more.
constexpr int SAME_PICTURE = 1;

struct PixbufUnref {
  void operator()(GdkPixbuf* p) const { g_object_unref(p); }
};
using Pixbuf = std::unique_ptr<GdkPixbuf, PixbufUnref>;

fs::path icon_path(int size) {
  const std::string folder = std::to_string(size) + "x" + std::to_string(size);
  return fs::path(QUILLMAR_HICOLOR_DIR) / folder / "apps" / QUILLMAR_ICON_NAME;
}

Pixbuf load(const fs::path& path) {
  GError* error = nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path.c_str(), &error);
  if (pixbuf == nullptr) {
    ADD_FAILURE() << "cannot read " << path << ": " << (error != nullptr ? error->message : "?");
    g_clear_error(&error);
    return nullptr;
  }
  // Every comparison below reads four 8-bit channels.
  if (!gdk_pixbuf_get_has_alpha(pixbuf)) {
    GdkPixbuf* with_alpha = gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
    g_object_unref(pixbuf);
    pixbuf = with_alpha;
  }
  return Pixbuf(pixbuf);
}

Pixbuf decode(const std::vector<std::uint8_t>& bytes, const char* type) {
  GError* error = nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type(type, &error);
  Pixbuf pixbuf;
  if (loader != nullptr && gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), &error) &&
      gdk_pixbuf_loader_close(loader, &error)) {
    if (GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader)) {
      pixbuf.reset(gdk_pixbuf_add_alpha(decoded, FALSE, 0, 0, 0));
    }
  }
  if (!pixbuf) ADD_FAILURE() << "cannot decode " << type << ": " << (error != nullptr ? error->message : "?");
  g_clear_error(&error);
  if (loader != nullptr) {
    gdk_pixbuf_loader_close(loader, nullptr);
    g_object_unref(loader);
  }
  return pixbuf;
}

// The image of `size` px in icons/icon.ico, decoded on its own: a one-image icon file around it.
Pixbuf ico_image(int size) {
  std::ifstream in(fs::path(QUILLMAR_ARTWORK_DIR) / "icon.ico", std::ios::binary);
  const std::vector<std::uint8_t> ico{std::istreambuf_iterator<char>(in), {}};
  auto u16 = [&](std::size_t at) { return static_cast<std::uint32_t>(ico.at(at) | ico.at(at + 1) << 8); };
  auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
  for (std::uint32_t i = 0; ico.size() >= 6 && i < u16(4); ++i) {
    const std::size_t entry = 6 + 16 * i;
    if ((ico.at(entry) == 0 ? 256 : ico.at(entry)) != size) continue;
    const std::uint32_t length = u32(entry + 8), offset = u32(entry + 12);
    std::vector<std::uint8_t> one(ico.begin(), ico.begin() + 6);
    one[4] = 1;
    one[5] = 0;
    one.insert(one.end(), ico.begin() + static_cast<long>(entry), ico.begin() + static_cast<long>(entry) + 12);
    for (int shift = 0; shift < 32; shift += 8) one.push_back(static_cast<std::uint8_t>(22u >> shift));
    one.insert(one.end(), ico.begin() + offset, ico.begin() + offset + length);
    return decode(one, "ico");
  }
  ADD_FAILURE() << "icons/icon.ico has no " << size << " px image";
  return nullptr;
}

// Our drawing for `size` px.
Pixbuf artwork_at(int size) {
  const char* png = size == 32 ? "32x32.png" : size == 128 ? "128x128.png" : size == 256 ? "128x128@2x.png" : nullptr;
  return png != nullptr ? load(fs::path(QUILLMAR_ARTWORK_DIR) / png) : ico_image(size);
}

// The largest difference of one channel between two equally sized RGBA pictures, colour
// premultiplied by alpha so that what is invisible doesn't count.
int largest_difference(const GdkPixbuf* a, const GdkPixbuf* b) {
  const int width = gdk_pixbuf_get_width(a), height = gdk_pixbuf_get_height(a);
  const guint8* pa = gdk_pixbuf_read_pixels(a);
  const guint8* pb = gdk_pixbuf_read_pixels(b);
  const int sa = gdk_pixbuf_get_rowstride(a), sb = gdk_pixbuf_get_rowstride(b);
  int largest = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const guint8* qa = pa + y * sa + x * 4;
      const guint8* qb = pb + y * sb + x * 4;
      for (int c = 0; c < 3; ++c) {
        const double difference = std::abs(qa[c] * qa[3] / 255.0 - qb[c] * qb[3] / 255.0);
        largest = std::max(largest, static_cast<int>(std::lround(difference)));
      }
      largest = std::max(largest, std::abs(qa[3] - qb[3]));
    }
  }
  return largest;
}

TEST(HicolorIcons, EverySizeIsThereWithItsSizeAndAnAlphaChannel) {
  for (int size : SIZES) {
    SCOPED_TRACE(icon_path(size));
    int width = 0, height = 0;
    GdkPixbufFormat* format = gdk_pixbuf_get_file_info(icon_path(size).c_str(), &width, &height);
    ASSERT_NE(format, nullptr) << "missing or not a picture";
    gchar* name = gdk_pixbuf_format_get_name(format);
    EXPECT_STREQ(name, "png");
    g_free(name);
    EXPECT_EQ(width, size);
    EXPECT_EQ(height, size);
    Pixbuf icon = load(icon_path(size));
    ASSERT_TRUE(icon);
    // The rounded square leaves the corners transparent.
    const guint8* corner = gdk_pixbuf_read_pixels(icon.get());
    EXPECT_EQ(corner[3], 0) << "the top-left corner is not transparent";
  }
}

TEST(HicolorIcons, EverySizeIsOurArtwork) {
  for (int size : SIZES) {
    SCOPED_TRACE(icon_path(size));
    Pixbuf icon = load(icon_path(size));
    Pixbuf reference = artwork_at(size);
    ASSERT_TRUE(icon && reference);
    ASSERT_EQ(gdk_pixbuf_get_width(icon.get()), size);
    ASSERT_EQ(gdk_pixbuf_get_height(icon.get()), size);
    ASSERT_EQ(gdk_pixbuf_get_width(reference.get()), size) << "our drawing for " << size << " px";
    EXPECT_LE(largest_difference(icon.get(), reference.get()), SAME_PICTURE);
  }
}

// The comparison tells our artwork from any other picture: each of these, made from the icon of
// the same size, is rejected, down to the artwork a pixel off.
TEST(HicolorIcons, TheComparisonRejectsForeignPictures) {
  struct Foreign {
    const char* name;
    Pixbuf (*make)(const GdkPixbuf* icon);
  };
  const Foreign foreign[] = {
      {"the quill mirrored", [](const GdkPixbuf* icon) { return Pixbuf(gdk_pixbuf_flip(icon, TRUE)); }},
      {"the picture upside down",
       [](const GdkPixbuf* icon) { return Pixbuf(gdk_pixbuf_rotate_simple(icon, GDK_PIXBUF_ROTATE_UPSIDEDOWN)); }},
      {"the picture a pixel to the right",
       [](const GdkPixbuf* icon) {
         const int n = gdk_pixbuf_get_width(icon);
         GdkPixbuf* moved = gdk_pixbuf_copy(icon);
         gdk_pixbuf_fill(moved, 0);
         gdk_pixbuf_copy_area(icon, 0, 0, n - 1, n, moved, 1, 0);
         return Pixbuf(moved);
       }},
      {"a plain square of the average colour",
       [](const GdkPixbuf* icon) {
         const int n = gdk_pixbuf_get_width(icon);
         Pixbuf one(gdk_pixbuf_scale_simple(icon, 1, 1, GDK_INTERP_HYPER));
         return Pixbuf(gdk_pixbuf_scale_simple(one.get(), n, n, GDK_INTERP_NEAREST));
       }},
  };
  for (int size : SIZES) {
    Pixbuf icon = load(icon_path(size));
    Pixbuf reference = artwork_at(size);
    ASSERT_TRUE(icon && reference);
    for (const auto& f : foreign) {
      Pixbuf picture = f.make(icon.get());
      EXPECT_GT(largest_difference(picture.get(), reference.get()), SAME_PICTURE) << f.name << " at " << size << " px";
    }
  }
}

}  // namespace
