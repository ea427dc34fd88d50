#include <gtest/gtest.h>

#include <string>

#include "facility_fixture.h"
#include "shell/app.h"
#include "shell/image.h"

namespace quillmar::shell {
namespace {

using nlohmann::json;

json bytes(std::size_t count, int value = 7) { return json(std::vector<int>(count, value)); }

TEST(RgbaImage, TheByteCountMustMatchTheSize) {
  struct Case {
    json rgba;
    std::uint64_t width, height;
    std::string error;  // empty: accepted
  };
  const Case cases[] = {
      {bytes(4), 1, 1, ""},
      {bytes(2 * 3 * 4), 2, 3, ""},
      {bytes(16384 * 4), 16384, 1, ""},
      {bytes(15), 2, 2, "rgba holds 15 bytes, but a 2 × 2 image needs 16 (width × height × 4)"},
      {bytes(17), 2, 2, "rgba holds 17 bytes, but a 2 × 2 image needs 16 (width × height × 4)"},
      {bytes(12), 2, 2, "rgba holds 12 bytes, but a 2 × 2 image needs 16 (width × height × 4)"},
      {json::array(), 1, 1, "rgba holds 0 bytes, but a 1 × 1 image needs 4 (width × height × 4)"},
      {bytes(0), 0, 4, "an image must be at least 1 × 1 pixels"},
      {bytes(0), 4, 0, "an image must be at least 1 × 1 pixels"},
      {bytes(4), 16385, 1, "an image may be at most 16384 × 16384 pixels, not 16385 × 1"},
      // Larger than any request could carry: refused on the size alone, before the bytes.
      {json::array(), 16384, 16384 * 2, "an image may be at most 16384 × 16384 pixels, not 16384 × 32768"},
      {json::array(), 16384, 16384,
       "rgba holds 0 bytes, but a 16384 × 16384 image needs 1073741824 (width × height × 4)"},
      {json("AAAA"), 1, 1, "rgba must be an array of bytes"},
      {json::object({{"0", 1}}), 1, 1, "rgba must be an array of bytes"},
      {json::array({1, 2, 256, 4}), 1, 1, "rgba[2] must be a byte (an integer from 0 to 255)"},
      {json::array({1, -1, 3, 4}), 1, 1, "rgba[1] must be a byte (an integer from 0 to 255)"},
      {json::array({1, 2, 3, 4.5}), 1, 1, "rgba[3] must be a byte (an integer from 0 to 255)"},
      {json::array({1, "2", 3, 4}), 1, 1, "rgba[1] must be a byte (an integer from 0 to 255)"},
  };
  for (const auto& c : cases) {
    auto image = make_rgba_image(c.rgba, c.width, c.height);
    if (c.error.empty()) {
      ASSERT_TRUE(image.ok()) << c.width << "x" << c.height << ": " << image.error().message;
      EXPECT_EQ(image->rgba.size(), c.width * c.height * 4);
      EXPECT_EQ(image->width, c.width);
      EXPECT_EQ(image->height, c.height);
    } else {
      ASSERT_FALSE(image.ok()) << c.width << "x" << c.height;
      EXPECT_EQ(image.error().message, c.error);
    }
  }
}

// The application with the compiled settings' one window on the fake backend; requests go
// through the bridge as the local page in "main" sends them.
class ImageFacilityTest : public testing::FacilityFixture {
 protected:
  ImageFacilityTest() : FacilityFixture(settings::build_app_settings().value()) {}
};

TEST_F(ImageFacilityTest, PixelsComeBackAsTheyWereGiven) {
  in_loop([&] {
    json pixels =
        json::array({255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 1, 2, 3, 4, 9, 9, 9, 9, 250, 251, 252, 253});
    json rid = value("image.from_rgba", {{"rgba", pixels}, {"width", 3}, {"height", 2}});
    ASSERT_TRUE(rid.is_number_unsigned()) << rid;
    EXPECT_EQ(value("image.rgba", {{"rid", rid}}), pixels);
    EXPECT_EQ(value("image.size", {{"rid", rid}}), (json{{"width", 3}, {"height", 2}}));

    json second = value("image.from_rgba", {{"rgba", bytes(4)}, {"width", 1}, {"height", 1}});
    EXPECT_NE(second, rid) << "each image gets a number of its own";
  });
}

TEST_F(ImageFacilityTest, BadArgumentsAndNumbersGetClearErrors) {
  in_loop([&] {
    json menu = value("menu.new", {{"kind", "menu"}})["rid"];
    json image = value("image.from_rgba", {{"rgba", bytes(4)}, {"width", 1}, {"height", 1}});
    const std::string prefix = "invalid args for command image.from_rgba: ";
    struct Case {
      std::string operation;
      json args;
      std::string error;
    };
    const Case cases[] = {
        {"image.from_rgba",
         {{"rgba", bytes(15)}, {"width", 2}, {"height", 2}},
         prefix + "rgba holds 15 bytes, but a 2 × 2 image needs 16 (width × height × 4)"},
        {"image.from_rgba", {{"width", 1}, {"height", 1}}, prefix + "missing required key rgba"},
        {"image.from_rgba", {{"rgba", bytes(4)}, {"height", 1}}, prefix + "missing required key width"},
        {"image.from_rgba",
         {{"rgba", bytes(4)}, {"width", -1}, {"height", 1}},
         prefix + "width must be a non-negative integer"},
        {"image.from_rgba",
         {{"rgba", bytes(4)}, {"width", 1}, {"height", "1"}},
         prefix + "height must be a non-negative integer"},
        {"image.size", json::object(), "invalid args for command image.size: missing required key rid"},
        {"image.size", {{"rid", 999}}, "resource id 999 is invalid"},
        {"image.rgba", {{"rid", 4294967296}}, "resource id 4294967296 is invalid"},
        {"image.size", {{"rid", menu}}, "resource id " + menu.dump() + " is a menu, not an image"},
        {"image.decode", {{"bytes", bytes(8)}}, "decoding image files is not supported by this shell"},
        {"image.load",
         {{"path", "/usr/share/pixmaps/debian-logo.png"}},
         "decoding image files is not supported by this shell"},
        {"image.nosuch", {{"rid", image}}, "Command image.nosuch not allowed by ACL"},
    };
    for (const auto& c : cases) EXPECT_EQ(error(c.operation, c.args), c.error) << c.operation << " " << c.args;
  });
}

TEST_F(ImageFacilityTest, AReleasedImageAnswersWithAnErrorAndCannotBeReleasedTwice) {
  in_loop([&] {
    json rid = value("image.from_rgba", {{"rgba", bytes(4)}, {"width", 1}, {"height", 1}});
    EXPECT_EQ(value("resources.close", {{"rid", rid}}), json(nullptr));
    const std::string invalid = "resource id " + rid.dump() + " is invalid";
    EXPECT_EQ(error("image.size", {{"rid", rid}}), invalid);
    EXPECT_EQ(error("image.rgba", {{"rid", rid}}), invalid);
    EXPECT_EQ(error("resources.close", {{"rid", rid}}), invalid);
  });
}

}  // namespace
}  // namespace quillmar::shell
