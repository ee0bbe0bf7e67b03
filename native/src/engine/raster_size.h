// The one computation of a page raster's pixel size, used by everything
// that draws a page into pixels, so that a page with an absurd box is
// refused or drawn smaller before any pixel is allocated.
#pragma once

#include "util/result.h"

#include <cstdint>

namespace qv::engine {

// The largest page image the engine draws (either side, and in all).
inline constexpr std::uint32_t kMaxImageSide = 1u << 16;
inline constexpr std::uint64_t kMaxImagePixels = 1ull << 28;

struct RasterCap {
  std::uint32_t side = kMaxImageSide;
  std::uint64_t pixels = kMaxImagePixels;
};

struct RasterSize {
  int width = 0, height = 0;
};

// What happens to a page whose image would pass the cap.
enum class RasterFit {
  Refuse,  // "render failed: a page image of W x H pixels is too large"
  Shrink,  // the largest image of the page's shape within the cap
};

// A page of width_pt x height_pt points drawn width_px pixels wide (its
// height following the page's shape, at least one pixel). A page with no
// area is refused with "render failed: the page has no area".
Result<RasterSize> page_raster_size(double width_pt, double height_pt, double width_px,
                                    const RasterCap& cap = {}, RasterFit fit = RasterFit::Refuse);

}  // namespace qv::engine
