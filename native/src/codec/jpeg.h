// JPEG and TIFF writers for 8-bit grey or RGB pixels.
#pragma once

#include "codec/png.h"

namespace qv::codec {

// Baseline JPEG of a grey (1) or RGB (3) view; quality is clamped to 1..100.
// dpi, when not 0, is stored as the image's density.
Result<Bytes> encode_jpeg(const PixelView& pixels, int quality, std::uint32_t dpi = 0);

// TIFF of a grey (1) or RGB (3) view with the library's default settings
// (uncompressed strips); dpi, when not 0, is stored as its resolution.
Result<Bytes> encode_tiff(const PixelView& pixels, std::uint32_t dpi = 0);

}  // namespace qv::codec
