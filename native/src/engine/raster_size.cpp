#include "engine/raster_size.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace qv::engine {

Result<RasterSize> page_raster_size(double width_pt, double height_pt, double width_px, const RasterCap& cap,
                                    RasterFit fit) {
  if (!(std::isfinite(width_pt) && std::isfinite(height_pt)) || width_pt <= 0 || height_pt <= 0)
    return Error{"render failed: the page has no area"};
  if (!(width_px >= 1)) {
    if (fit == RasterFit::Refuse) return Error{"render failed: the target width is 0 pixels"};
    width_px = 1;
  }
  const double shape = height_pt / width_pt;
  const double side = double(cap.side), pixels = double(cap.pixels);
  double w = std::round(width_px);
  double h = std::max(1.0, std::round(w * shape));
  if (w <= side && h <= side && w * h <= pixels) return RasterSize{int(w), int(h)};
  if (fit == RasterFit::Refuse) {
    char size[64];
    std::snprintf(size, sizeof size, "%.0f x %.0f", w, h);
    return Error{std::string("render failed: a page image of ") + size + " pixels is too large"};
  }
  // The widest image whose width, height and area all stay within the cap.
  w = std::floor(std::min({w, side, side / shape, std::sqrt(pixels / shape)}));
  w = std::clamp(w, 1.0, side);
  h = std::clamp(std::round(w * shape), 1.0, side);
  if (w * h > pixels) h = std::max(1.0, std::floor(pixels / w));
  return RasterSize{int(w), int(h)};
}

}  // namespace qv::engine
