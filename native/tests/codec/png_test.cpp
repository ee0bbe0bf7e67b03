// The PNG writer, checked with libpng (which verifies CRCs and the zlib stream).
#include "codec/png.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <functional>
#include <random>
#include <vector>

using namespace qv;

namespace {

// What one decode yields. `ok` stays false when libpng refuses the data at either stage, and
// `rows` may then be empty or half filled, so callers check `ok` before they index it.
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
  // libpng's simplified API wants a zeroed struct with its version set before the first call, and
  // refuses the image otherwise.
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, data.data(), data.size())) return r;
  r.width = img.width;
  r.height = img.height;
  // Byte 25 is the colour type as stored in the file: 8 bytes of signature, 4 of length, 4 of
  // chunk name, 4 of width, 4 of height and 1 of bit depth come before it. It is read before the
  // RGBA request below, which hides how the pixels were stored.
  r.colour_type = data[25];
  // Asking for RGBA makes libpng expand grey and RGB, with alpha 255 where the file has none, so
  // one comparison serves every layout.
  img.format = PNG_FORMAT_RGBA;
  r.rows.resize(PNG_IMAGE_SIZE(img));
  r.ok = png_image_finish_read(&img, nullptr, r.rows.data(), 0, nullptr) != 0;
  return r;
}

// Padded rows of `components` samples; `noise` makes them incompressible.
struct Raster {
  std::uint32_t width, height;
  int components;
  // Bytes from one row to the next: the samples plus 5 of padding, so 37 RGB pixels take 37 * 3 +
  // 5 = 116. It must stay declared before `px`, whose initialiser uses it.
  std::size_t stride;
  std::vector<std::uint8_t> px;

  Raster(std::uint32_t w, std::uint32_t h, int n, bool noise = false)
      : width(w), height(h), components(n), stride(std::size_t(w) * n + 5), px(stride * h) {
    // Seeded from the size, so the noise is the same on every run.
    std::mt19937 rng(w * 31 + h);
    // The padding gets the pattern too, so an encoder that took it for pixels would fail the
    // comparison. The i / 13 term shifts the pattern slowly, and the sum wraps at 256.
    for (std::size_t i = 0; i < px.size(); ++i)
      px[i] = noise ? std::uint8_t(rng()) : std::uint8_t(i * 7 + i / 13);
  }
  // The view borrows `px`, so the raster must outlive it.
  codec::PixelView view() const { return {px.data(), width, height, stride, components}; }
  // For four components only: the offsets assume 4 bytes to a pixel.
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
  // A failed ASSERT leaves this helper, not the test that called it, so a test goes on to its next
  // raster.
  ASSERT_TRUE(png.ok()) << png.error();
  Read d = read_png(*png);
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.width, r.width);
  EXPECT_EQ(d.height, r.height);
  EXPECT_EQ(d.colour_type, colour_type);
  for (std::uint32_t y = 0; y < r.height; ++y)
    for (std::uint32_t x = 0; x < r.width; ++x) {
      // The source is addressed by its padded stride, while the decoded rows are tight with 4
      // bytes to a pixel.
      const std::uint8_t* s = &r.px[y * r.stride + x * r.components];
      const std::uint8_t* got = &d.rows[(std::size_t(y) * r.width + x) * 4];
      // Starts as grey spread over RGB and opaque, then takes green and blue from three or more
      // components and alpha from four. A grey 90 must come back as 90, 90, 90, 255.
      std::uint8_t expect[4] = {s[0], s[0], s[0], 255};
      if (r.components >= 3) expect[1] = s[1], expect[2] = s[2];
      if (r.components == 4) expect[3] = s[3];
      ASSERT_EQ(std::memcmp(got, expect, 4), 0) << "at " << x << "," << y;
    }
}

// The numbers are PNG's own colour types: 0 is grey, 2 is RGB and 6 is RGBA. `Same` follows the
// component count, while `Rgba` adds an alpha to grey and RGB.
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
    // Colour channels share one value, so each pixel is grey. The value wraps at the far corner:
    // 28 * 9 + 6 = 258 becomes 2.
    for (std::uint32_t y = 0; y < r.height; ++y)
      for (std::uint32_t x = 0; x < r.width; ++x)
        for (int k = 0; k < c.components; ++k)
          r.px[y * r.stride + x * c.components + k] = k == 3 ? 255 : std::uint8_t(x * 9 + y);
    // Flips the lowest bit, the smallest change there is: pixel (5, 3) goes from 48 to 49 in a
    // colour channel, or from 255 to 254 in alpha.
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
  // Indexed by component count; the sizes above use 1, 3 and 4, so the -1 entries are not reached.
  const int colour_type[] = {-1, 0, -1, 2, 6};  // by components
  for (const Raster& r : sizes)
    expect_round_trip(r, codec::PngColour::Same, colour_type[r.components]);
}

TEST(Png, RefusesBadViews) {
  // Large enough for the pixels of each view below, so a refusal comes from the one argument that
  // is wrong.
  std::uint8_t px[16] = {};
  EXPECT_FALSE(codec::encode_png({px, 0, 1, 4, 4}).ok());
  EXPECT_FALSE(codec::encode_png({px, 1, 0, 4, 4}).ok());
  EXPECT_FALSE(codec::encode_png({nullptr, 1, 1, 4, 4}).ok());
  EXPECT_FALSE(codec::encode_png({px, 1, 1, 4, 2}).ok());
  EXPECT_FALSE(codec::encode_png({px, 4, 1, 3, 3}).ok());  // stride shorter than a row
  EXPECT_FALSE(codec::encode_png({px, 1, 1, 4, 4}, codec::PngColour::Same, 4).ok());
}

}  // namespace

namespace {

// The raster's rows [from, from + rows) as a view.
codec::PixelView rows_of(const Raster& r, std::uint32_t from, std::uint32_t rows) {
  // No bounds check here: callers keep from + rows within the raster's height.
  return {r.px.data() + from * r.stride, r.width, rows, r.stride, r.components};
}

TEST(PngWriter, GivesEncodePngsBytesHoweverTheRowsAreSplit) {
  // Rows one at a time, in uneven runs, across deflate's own bands, and as
  // a layout change (RGBA written as RGB).
  struct Case {
    Raster raster;
    // The writer is told its output layout, while encode_png works it out from `colour`; the two
    // must agree for the bytes to match.
    int out_components;
    codec::PngColour colour;
    // Rows passed to each add, in order. They must sum to the raster's height, as 1 + 67 + 68 +
    // 200 + 64 = 400 does, or finish reports missing rows.
    std::vector<std::uint32_t> runs;
  };
  Raster opaque(613, 409, 4);
  // Without this, Compact would keep the alpha in the whole image and the comparison with a
  // three-component writer would fail.
  opaque.set_alpha(255);
  const std::vector<Case> cases = {
      {Raster(37, 11, 3), 3, codec::PngColour::Same, std::vector<std::uint32_t>(11, 1)},
      {Raster(1275, 400, 3, true), 3, codec::PngColour::Same, {1, 67, 68, 200, 64}},
      {Raster(2550, 300, 1), 1, codec::PngColour::Same, {102, 103, 95}},
      {opaque, 3, codec::PngColour::Compact, {5, 400, 4}},
      {Raster(40, 30, 3), 4, codec::PngColour::Rgba, {29, 1}},
  };
  for (const Case& c : cases) {
    const Raster& r = c.raster;
    SCOPED_TRACE(testing::Message() << r.width << "x" << r.height << " in " << c.runs.size() << " runs");
    auto whole = codec::encode_png(r.view(), c.colour);
    ASSERT_TRUE(whole.ok()) << whole.error();
    codec::PngWriter writer;
    ASSERT_TRUE(writer.begin(r.width, r.height, r.components, c.out_components).ok());
    std::uint32_t y = 0;
    for (std::uint32_t n : c.runs) {
      ASSERT_TRUE(writer.add(rows_of(r, y, n)).ok());
      y += n;
    }
    auto png = writer.finish();
    ASSERT_TRUE(png.ok()) << png.error();
    EXPECT_TRUE(*png == *whole);
    // Begun again, the same writer makes the same image.
    ASSERT_TRUE(writer.begin(r.width, r.height, r.components, c.out_components).ok());
    // All rows in one run this time, so leftovers from the first image would show as different
    // bytes.
    ASSERT_TRUE(writer.add(r.view()).ok());
    auto again = writer.finish();
    ASSERT_TRUE(again.ok());
    EXPECT_TRUE(*again == *whole);
  }
}

TEST(PngWriter, TwoAtOnceOnOneThreadKeepApart) {
  Raster a(300, 200, 3), b(120, 90, 1, true);
  codec::PngWriter first, second;
  ASSERT_TRUE(first.begin(a.width, a.height, 3, 3).ok());
  ASSERT_TRUE(second.begin(b.width, b.height, 1, 1).ok());
  // Three turns of 30 rows complete `b` and leave `a` with 110 still to come, so the writers
  // alternate while both images are open.
  for (std::uint32_t y = 0; y < 90; y += 30) {
    ASSERT_TRUE(first.add(rows_of(a, y, 30)).ok());
    ASSERT_TRUE(second.add(rows_of(b, y, 30)).ok());
  }
  ASSERT_TRUE(first.add(rows_of(a, 90, 110)).ok());
  auto pa = first.finish(), pb = second.finish();
  ASSERT_TRUE(pa.ok() && pb.ok());
  EXPECT_TRUE(*pa == *codec::encode_png(a.view()));
  EXPECT_TRUE(*pb == *codec::encode_png(b.view()));
}

TEST(PngWriter, RefusesRowsThatDoNotFit) {
  Raster r(20, 10, 3);
  struct Case {
    const char* what;
    // Runs on a fresh writer and returns the status that should be the refusal; any earlier step
    // inside it has its status dropped.
    std::function<Status(codec::PngWriter&)> step;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"no begin", [&](codec::PngWriter& w) { return w.add(r.view()); }, "no image begun"},
      {"bad layout", [&](codec::PngWriter& w) { return w.begin(20, 10, 2, 2); },
       "unsupported pixel layout (2 components)"},
      {"bad conversion", [&](codec::PngWriter& w) { return w.begin(20, 10, 1, 3); },
       "unsupported output layout (3 components)"},
      {"other width",
       [&](codec::PngWriter& w) {
         (void)w.begin(21, 10, 3, 3);
         return w.add(r.view());
       },
       "rows do not match the image"},
      {"too many rows",
       [&](codec::PngWriter& w) {
         (void)w.begin(20, 5, 3, 3);
         return w.add(r.view());
       },
       "more rows than the image has"},
  };
  for (const Case& c : cases) {
    codec::PngWriter w;
    Status s = c.step(w);
    ASSERT_FALSE(s.ok()) << c.what;
    EXPECT_EQ(s.error(), c.error) << c.what;
  }
  // Nine of ten rows is no error while adding, since more could follow; finish is where the gap is
  // reported.
  codec::PngWriter short_of_rows;
  ASSERT_TRUE(short_of_rows.begin(20, 10, 3, 3).ok());
  ASSERT_TRUE(short_of_rows.add(rows_of(r, 0, 9)).ok());
  auto png = short_of_rows.finish();
  ASSERT_FALSE(png.ok());
  EXPECT_EQ(png.error(), "the image is missing rows");
}

}  // namespace
