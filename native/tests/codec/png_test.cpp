// The PNG writer, checked with libpng (which verifies CRCs and the zlib stream).
#include "codec/png.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <vector>

using namespace qv;

namespace {

struct Read {
  std::uint32_t width = 0, height = 0;
  int colour_type = -1;
  std::vector<std::uint8_t> rows;
  bool ok = false;
};

Read read_png(const Bytes& data) {
  Read r;
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, data.data(), data.size())) return r;
  r.width = img.width;
  r.height = img.height;
  r.colour_type = data[25];
  img.format = PNG_FORMAT_RGBA;
  r.rows.resize(PNG_IMAGE_SIZE(img));
  r.ok = png_image_finish_read(&img, nullptr, r.rows.data(), 0, nullptr) != 0;
  return r;
}

TEST(Png, RoundTripsEachLayout) {
  struct Case {
    int components;
    codec::PngColour colour;
    int colour_type;
  } cases[] = {
      {1, codec::PngColour::Same, 0}, {3, codec::PngColour::Same, 2},
      {4, codec::PngColour::Same, 6}, {1, codec::PngColour::Rgba, 6},
      {3, codec::PngColour::Rgba, 6},
  };
  const std::uint32_t w = 37, h = 11;
  for (const Case& c : cases) {
    std::size_t stride = w * c.components + 5;  // padded rows
    std::vector<std::uint8_t> px(stride * h);
    for (std::size_t i = 0; i < px.size(); ++i) px[i] = std::uint8_t(i * 7 + i / 13);
    auto png = codec::encode_png({px.data(), w, h, stride, c.components}, c.colour);
    ASSERT_TRUE(png.ok()) << png.error();
    Read r = read_png(*png);
    ASSERT_TRUE(r.ok) << c.components;
    EXPECT_EQ(r.width, w);
    EXPECT_EQ(r.height, h);
    EXPECT_EQ(r.colour_type, c.colour_type);
    for (std::uint32_t y = 0; y < h; ++y)
      for (std::uint32_t x = 0; x < w; ++x) {
        const std::uint8_t* s = &px[y * stride + x * c.components];
        const std::uint8_t* d = &r.rows[(y * w + x) * 4];
        std::uint8_t expect[4] = {s[0], s[0], s[0], 255};
        if (c.components >= 3) expect[1] = s[1], expect[2] = s[2];
        if (c.components == 4) expect[3] = s[3];
        ASSERT_EQ(std::memcmp(d, expect, 4), 0) << c.components << " at " << x << "," << y;
      }
  }
}

TEST(Png, RefusesBadViews) {
  std::uint8_t px[16] = {};
  EXPECT_FALSE(codec::encode_png({px, 0, 1, 4, 4}).ok());
  EXPECT_FALSE(codec::encode_png({px, 1, 0, 4, 4}).ok());
  EXPECT_FALSE(codec::encode_png({nullptr, 1, 1, 4, 4}).ok());
  EXPECT_FALSE(codec::encode_png({px, 1, 1, 4, 2}).ok());
  EXPECT_FALSE(codec::encode_png({px, 4, 1, 3, 3}).ok());  // stride shorter than a row
}

}  // namespace
