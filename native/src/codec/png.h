// A fast PNG writer (libdeflate) for rendered pages and other 8-bit images.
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
  Same,  // the view's own layout
  Rgba,  // grey and RGB are expanded, with opaque alpha
};

// Encodes the pixels as a PNG. Fails with a description on a bad view or when
// memory runs out.
Result<Bytes> encode_png(const PixelView& pixels, PngColour colour = PngColour::Same,
                         int level = 1);

}  // namespace qv::codec
