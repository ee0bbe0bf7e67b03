// Clipboard images: pixbuf rows to tight RGBA, RGBA to PNG.
#include "create/clipboard_pdf.h"
#include "lib/host/clipboard_image.h"

#include "support/pdf_builder.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

using namespace qv;

TEST(ClipboardImage, PixbufRowsBecomeTightRgba) {
  for (bool alpha : {false, true}) {
    // 3 x 2 pixels; GdkPixbuf pads each row to 4 bytes.
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha, 8, 3, 2);
    const int channels = alpha ? 4 : 3;
    // Without alpha a row is 9 bytes padded to 12; with alpha it is 12 already, so the first pass
    // of the loop is the one that tests skipping padding.
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    guint8* px = gdk_pixbuf_get_pixels(pixbuf);
    // Each sample gets its own value, at most 100 + 20 + 3 = 123, so a swapped channel, column or
    // row shows up.
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x)
        for (int c = 0; c < channels; ++c) px[y * stride + x * channels + c] = guint8(y * 100 + x * 10 + c);
    const lib::RgbaImage image = lib::rgba_from_pixbuf(pixbuf);
    // Released before the checks, so the image must hold its own copy of the pixels.
    g_object_unref(pixbuf);
    ASSERT_EQ(image.width, 3u);
    ASSERT_EQ(image.height, 2u);
    ASSERT_EQ(image.pixels.size(), 24u);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x) {
        const std::uint8_t* p = &image.pixels[(y * 3 + x) * 4];
        EXPECT_EQ(p[0], y * 100 + x * 10);
        EXPECT_EQ(p[2], y * 100 + x * 10 + 2);
        // A pixbuf without alpha must come out opaque.
        EXPECT_EQ(p[3], alpha ? y * 100 + x * 10 + 3 : 255) << "alpha " << alpha;
      }
  }
}

TEST(ClipboardImage, PngFromRgbaChecksTheSizeFirst) {
  const Bytes red = {255, 0, 0, 255, 0, 0, 255, 128};  // 2 x 1
  auto png = create::png_from_rgba(2, 1, red);
  ASSERT_TRUE(png.ok()) << png.error();
  const test::Decoded decoded = test::decode_image(*png);
  EXPECT_EQ(decoded.width, 2);
  EXPECT_EQ(decoded.height, 1);
  EXPECT_TRUE(decoded.alpha);
  const char* mismatch = "The clipboard image's data didn't match its reported size.";
  struct Case {
    std::uint32_t w, h;
    Bytes pixels;
  } bad[] = {{3, 1, red}, {2, 2, red}, {0xffffffffu, 0xffffffffu, red}, {1, 1, {}}};
  // The 8 bytes fit 2 x 1 alone: 3 x 1 needs 12 and 2 x 2 needs 16. The largest sizes multiply
  // past 64 bits, so a wrapped product must not pass for a match.
  for (const auto& c : bad) EXPECT_EQ(create::png_from_rgba(c.w, c.h, c.pixels).error(), mismatch) << c.w << "x" << c.h;
}
