// The PNG writer, checked with libpng (which verifies CRCs and the zlib stream).
#include "codec/png.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <random>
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

// Padded rows of `components` samples; `noise` makes them incompressible.
struct Raster {
  std::uint32_t width, height;
  int components;
  std::size_t stride;
  std::vector<std::uint8_t> px;

  Raster(std::uint32_t w, std::uint32_t h, int n, bool noise = false)
      : width(w), height(h), components(n), stride(std::size_t(w) * n + 5), px(stride * h) {
    std::mt19937 rng(w * 31 + h);
    for (std::size_t i = 0; i < px.size(); ++i)
      px[i] = noise ? std::uint8_t(rng()) : std::uint8_t(i * 7 + i / 13);
  }
  codec::PixelView view() const { return {px.data(), width, height, stride, components}; }
  void set_alpha(std::uint8_t a) {
    for (std::uint32_t y = 0; y < height; ++y)
      for (std::uint32_t x = 0; x < width; ++x) px[y * stride + x * 4 + 3] = a;
  }
};

// Encodes and decodes the raster; every pixel must come back as it went in.
void expect_round_trip(const Raster& r, codec::PngColour colour, int colour_type, int level = 1) {
  SCOPED_TRACE(testing::Message() << r.width << "x" << r.height << " n=" << r.components
                                  << " level " << level);
  auto png = codec::encode_png(r.view(), colour, level);
  ASSERT_TRUE(png.ok()) << png.error();
  Read d = read_png(*png);
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.width, r.width);
  EXPECT_EQ(d.height, r.height);
  EXPECT_EQ(d.colour_type, colour_type);
  for (std::uint32_t y = 0; y < r.height; ++y)
    for (std::uint32_t x = 0; x < r.width; ++x) {
      const std::uint8_t* s = &r.px[y * r.stride + x * r.components];
      const std::uint8_t* got = &d.rows[(std::size_t(y) * r.width + x) * 4];
      std::uint8_t expect[4] = {s[0], s[0], s[0], 255};
      if (r.components >= 3) expect[1] = s[1], expect[2] = s[2];
      if (r.components == 4) expect[3] = s[3];
      ASSERT_EQ(std::memcmp(got, expect, 4), 0) << "at " << x << "," << y;
    }
}

TEST(Png, RoundTripsEachLayout) {
  struct Case {
    int components;
    codec::PngColour colour;
    int colour_type;
  } cases[] = {
      {1, codec::PngColour::Same, 0},    {3, codec::PngColour::Same, 2},
      {4, codec::PngColour::Same, 6},    {1, codec::PngColour::Rgba, 6},
      {3, codec::PngColour::Rgba, 6},    {3, codec::PngColour::Compact, 2},
      {4, codec::PngColour::Compact, 6},  // the pattern's alpha is not opaque
  };
  for (const Case& c : cases) expect_round_trip(Raster(37, 11, c.components), c.colour, c.colour_type);
}

TEST(Png, CompactDropsOnlyAnOpaqueAlpha) {
  Raster r(29, 7, 4);
  r.set_alpha(255);
  expect_round_trip(r, codec::PngColour::Compact, 2);
  r.px[3 * r.stride + 5 * 4 + 3] = 254;  // one pixel not quite opaque
  expect_round_trip(r, codec::PngColour::Compact, 6);
}

TEST(Png, LeastWritesGreyOnlyWhenEveryPixelIsGreyAndOpaque) {
  // A grey ramp in RGB or opaque RGBA; then one pixel off grey, or one not opaque.
  struct Case {
    int components;
    int off_channel;  // -1 none, else the channel of pixel (5, 3) that is changed
    int colour_type;
  } cases[] = {
      {3, -1, 0}, {4, -1, 0}, {3, 1, 2}, {3, 2, 2}, {4, 2, 2}, {4, 3, 6}, {1, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "n=" << c.components << " off " << c.off_channel);
    Raster r(29, 7, c.components);
    for (std::uint32_t y = 0; y < r.height; ++y)
      for (std::uint32_t x = 0; x < r.width; ++x)
        for (int k = 0; k < c.components; ++k)
          r.px[y * r.stride + x * c.components + k] = k == 3 ? 255 : std::uint8_t(x * 9 + y);
    if (c.off_channel >= 0) r.px[3 * r.stride + 5 * c.components + c.off_channel] ^= 1;
    expect_round_trip(r, codec::PngColour::Least, c.colour_type);
  }
}

TEST(Png, OddSizesAndEveryLevel) {
  // One pixel, one column, one row, rows longer than a deflate band, and
  // noise, which deflate cannot shrink, so the output outgrows its first guess.
  for (int level = 0; level <= 3; ++level) {
    expect_round_trip(Raster(1, 1, 3), codec::PngColour::Same, 2, level);
    expect_round_trip(Raster(1, 301, 1), codec::PngColour::Same, 0, level);
    expect_round_trip(Raster(3001, 1, 4), codec::PngColour::Same, 6, level);
    expect_round_trip(Raster(97001, 3, 3), codec::PngColour::Same, 2, level);
    expect_round_trip(Raster(613, 409, 3, true), codec::PngColour::Same, 2, level);
  }
}

TEST(Png, ReusedBuffersServeImagesOfEverySize) {
  // The thread's buffers grow for the large images and are reused, unwiped,
  // for the smaller ones after them.
  const Raster sizes[] = {Raster(1275, 1650, 3), Raster(40, 30, 4), Raster(2550, 900, 3, true),
                          Raster(17, 1, 1),      Raster(1275, 1650, 3)};
  const int colour_type[] = {-1, 0, -1, 2, 6};  // by components
  for (const Raster& r : sizes)
    expect_round_trip(r, codec::PngColour::Same, colour_type[r.components]);
}

TEST(Png, RefusesBadViews) {
  std::uint8_t px[16] = {};
  EXPECT_FALSE(codec::encode_png({px, 0, 1, 4, 4}).ok());
  EXPECT_FALSE(codec::encode_png({px, 1, 0, 4, 4}).ok());
  EXPECT_FALSE(codec::encode_png({nullptr, 1, 1, 4, 4}).ok());
  EXPECT_FALSE(codec::encode_png({px, 1, 1, 4, 2}).ok());
  EXPECT_FALSE(codec::encode_png({px, 4, 1, 3, 3}).ok());  // stride shorter than a row
  EXPECT_FALSE(codec::encode_png({px, 1, 1, 4, 4}, codec::PngColour::Same, 4).ok());
}

}  // namespace
