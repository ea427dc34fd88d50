// The hicolor icons the build makes for the desktop entry: every size a desktop asks for, each
// one a picture of our own artwork.
//
// "Our artwork" is checked against the largest drawing, icons/128x128@2x.png (256 px), scaled
// down to the icon's size: the mean difference of the premultiplied pixels must stay small. The
// smaller drawings leave out details the large one has, so they are not identical to its
// downscale, but a different picture of the same colours (the quill the other way round) is far
// off, and the same measure is shown to reject such pictures.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace {

namespace fs = std::filesystem;

constexpr int SIZES[] = {16, 32, 48, 64, 128, 256};
// The largest mean difference (0-255 per channel) of a real icon from the scaled-down drawing.
// Our icons measure 2.3 (16 px) and below 1.0 from 32 px up; the foreign pictures 12 and more.
constexpr double SAME_PICTURE = 6.0;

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

// Our largest drawing at `size` px.
Pixbuf artwork_at(int size) {
  Pixbuf master = load(fs::path(QUILLMAR_ARTWORK_DIR) / "128x128@2x.png");
  if (!master) return nullptr;
  return Pixbuf(gdk_pixbuf_scale_simple(master.get(), size, size, GDK_INTERP_HYPER));
}

// The mean absolute difference of two equally sized RGBA pictures, colour premultiplied by alpha
// so that what is invisible doesn't count, over all four channels.
double mean_difference(const GdkPixbuf* a, const GdkPixbuf* b) {
  const int width = gdk_pixbuf_get_width(a), height = gdk_pixbuf_get_height(a);
  const guint8* pa = gdk_pixbuf_read_pixels(a);
  const guint8* pb = gdk_pixbuf_read_pixels(b);
  const int sa = gdk_pixbuf_get_rowstride(a), sb = gdk_pixbuf_get_rowstride(b);
  double sum = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const guint8* qa = pa + y * sa + x * 4;
      const guint8* qb = pb + y * sb + x * 4;
      for (int c = 0; c < 3; ++c) sum += std::abs(qa[c] * qa[3] / 255.0 - qb[c] * qb[3] / 255.0);
      sum += std::abs(qa[3] - qb[3]);
    }
  }
  return sum / (4.0 * width * height);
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
    EXPECT_LE(mean_difference(icon.get(), reference.get()), SAME_PICTURE);
  }
}

// The measure itself tells our artwork from a different picture: each of these, made from the
// icon of the same size, is rejected.
TEST(HicolorIcons, TheComparisonRejectsForeignPictures) {
  struct Foreign {
    const char* name;
    Pixbuf (*make)(const GdkPixbuf* icon);
  };
  const Foreign foreign[] = {
      {"the quill mirrored", [](const GdkPixbuf* icon) { return Pixbuf(gdk_pixbuf_flip(icon, TRUE)); }},
      {"the picture upside down",
       [](const GdkPixbuf* icon) { return Pixbuf(gdk_pixbuf_rotate_simple(icon, GDK_PIXBUF_ROTATE_UPSIDEDOWN)); }},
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
      EXPECT_GT(mean_difference(picture.get(), reference.get()), SAME_PICTURE) << f.name << " at " << size << " px";
    }
  }
}

}  // namespace
