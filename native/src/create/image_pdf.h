// Image files made into PDF pages in the back end, so that the page never
// decodes a picture itself: one page per picture of the file (every page of
// a TIFF), each the picture's size in points (a pixel a point), scaled down
// to fit a Letter page when larger, with the picture filling it.
#pragma once

#include "create/image_decode.h"
#include "util/bytes.h"
#include "util/result.h"

#include <cstdint>

namespace qv::create {

// The most pixels a page's picture keeps: a larger one is scaled down as it
// is decoded (600 pixels an inch over a whole Letter page is about 34
// million). JPEGs up to kJpegAsIsPixels go in as they are, undecoded.
inline constexpr std::uint64_t kPagePixels = 25'000'000;
inline constexpr std::uint64_t kJpegAsIsPixels = 100'000'000;

struct PageSize {
  double width = 0;
  double height = 0;
};

// w x h points when that fits within 612 x 792, else scaled down by
// min(612 / w, 792 / h).
PageSize fit_to_letter(double width, double height);

// The PDF of the picture(s) in the image file: PNG (8 and 16 bits, alpha
// kept as a soft mask), JPEG (as it is, turned by its Exif orientation;
// Adobe CMYK kept), TIFF (every page), GIF and BMP (the first frame), HEIC.
// Errors: the unreadable-image text, or the too-large text when a declared
// size is beyond the limits (checked before anything is decoded).
Result<Bytes> image_to_pdf(const Bytes& bytes);

}  // namespace qv::create
