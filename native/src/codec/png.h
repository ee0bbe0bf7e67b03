// A fast PNG writer (ISA-L's deflate) for rendered pages and other 8-bit images.
#pragma once

#include "util/bytes.h"
#include "util/result.h"

#include <cstddef>
#include <cstdint>

namespace qv::codec {

// A view of 8-bit pixels: rows from the top, `components` samples a pixel
// (1 grey, 3 RGB, 4 RGBA), `stride` bytes from one row to the next.
struct PixelView {
  const std::uint8_t* samples = nullptr;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::size_t stride = 0;
  int components = 0;
};

enum class PngColour {
  Same,     // the view's own layout
  Rgba,     // grey and RGB are expanded, with opaque alpha
  Compact,  // as Same, but RGBA whose alpha is opaque everywhere is written as RGB
  Least,    // as Compact, and opaque colour that is grey everywhere is written as grey
};

// Encodes the pixels as a PNG (compression level 0 to 3; 2 packs best for
// about the time of 1).
// Each thread keeps its working buffers for the next image, so an encode
// allocates only the returned bytes. Fails with a description on a bad view
// or when memory runs out.
Result<Bytes> encode_png(const PixelView& pixels, PngColour colour = PngColour::Same,
                         int level = 2);

}  // namespace qv::codec
