// The one computation of a page picture's pixel size, used by everything
// that draws a page into pixels. Each purpose has its own cap, so a page
// with an absurd box is refused, or drawn smaller, before any pixel is
// allocated. Pure arithmetic: any thread may call it.
#pragma once

#include "util/result.h"

#include <cstdint>

namespace qv::engine {

// What a picture of a page is for.
enum class Picture {
  View,       // the viewer's pages and the pages panel: refused past its cap
  Thumbnail,  // embedded page thumbnails and recent-file pictures: made smaller
  Cover,      // a portfolio cover's picture of an item's first page: made smaller
  Print,      // one printed sheet: the page on its paper at 150 dpi, made smaller
  Export,     // page-image, PostScript and slide exports at the user's dpi: refused
  Archival,   // an archival copy's image of a page: 300 dpi, made smaller
  PageImage,  // a content export's image of a whole page: 150 dpi, made smaller
};

// The most pixels a picture of the purpose has: its width, its height and
// its area.
struct RasterCap {
  std::uint32_t width = 0, height = 0;
  std::uint64_t pixels = 0;
};

struct RasterSize {
  int width = 0, height = 0;
};

// What happens to a page whose picture would pass the cap.
enum class RasterFit {
  Refuse,  // "render failed: a page image of W x H pixels is too large"
  Shrink,  // the largest picture of the page's shape within the cap
};

// The cap and the fit of a purpose.
RasterCap picture_cap(Picture purpose);
RasterFit picture_fit(Picture purpose);

// A page of width_pt x height_pt points pictured width_px pixels wide for
// the purpose (its height following the page's shape, at least one pixel),
// within the purpose's cap. A page with no area is refused with "render
// failed: the page has no area"; a refusal past the cap names the size and
// the cap.
Result<RasterSize> picture_size(Picture purpose, double width_pt, double height_pt, double width_px);

// The width in pixels of a page width_pt wide at dpi: at least 1.
double width_at_dpi(double width_pt, double dpi);

// Print resolution and the largest sheet picture: the paper at 150 dpi, and
// never more pixels than an A0 sheet at that resolution.
inline constexpr double kPrintDpi = 150;

// A printed sheet's picture: the page scaled to fit its paper (never
// enlarged), at 150 dpi of the paper, within the print cap.
RasterSize print_picture_size(double page_w_pt, double page_h_pt, double paper_w_pt, double paper_h_pt);

// The geometry under picture_size: the page drawn width_px wide within an
// explicit cap.
Result<RasterSize> page_raster_size(double width_pt, double height_pt, double width_px, const RasterCap& cap,
                                    RasterFit fit);

}  // namespace qv::engine
