#include "engine/raster_size.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace qv::engine {

namespace {

// The cover's picture box, 504 x 598 points, at 150 dpi.
constexpr std::uint32_t kCoverWidth = 1050, kCoverHeight = 1246;

struct Purpose {
  RasterCap cap;
  RasterFit fit;
  // What a refusal adds after the size.
  const char* advice;
};

const Purpose& purpose_of(Picture p) {
  // The viewer keeps its pages within 24 megapixels; the cap leaves room
  // for its rounding and for zoomed crops of them.
  static const Purpose view{{32768, 32768, 40'000'000}, RasterFit::Refuse, "at most 40 megapixels are drawn"};
  static const Purpose thumbnail{{2048, 2048, 1u << 20}, RasterFit::Shrink, ""};
  static const Purpose cover{{kCoverWidth, kCoverHeight, std::uint64_t(kCoverWidth) * kCoverHeight},
                             RasterFit::Shrink, ""};
  // About an A1 sheet at 150 dpi: the largest paper a printer takes.
  static const Purpose print{{32768, 32768, 16'000'000}, RasterFit::Shrink, ""};
  // A3 at 600 dpi fits; each page image is held whole while it is encoded.
  static const Purpose exported{{65536, 65536, 100'000'000}, RasterFit::Refuse,
                                "at most 100 megapixels a page can be exported; choose a lower resolution"};
  // 300 dpi, at most 20,000 pixels wide and 24 megapixels, and no taller
  // than a JPEG can be.
  static const Purpose archival{{20000, 65500, 24'000'000}, RasterFit::Shrink, ""};
  static const Purpose page_image{{20000, 65500, 24'000'000}, RasterFit::Shrink, ""};
  switch (p) {
    case Picture::View:
      return view;
    case Picture::Thumbnail:
      return thumbnail;
    case Picture::Cover:
      return cover;
    case Picture::Print:
      return print;
    case Picture::Export:
      return exported;
    case Picture::Archival:
      return archival;
    case Picture::PageImage:
      break;
  }
  return page_image;
}

}  // namespace

RasterCap picture_cap(Picture purpose) { return purpose_of(purpose).cap; }

RasterFit picture_fit(Picture purpose) { return purpose_of(purpose).fit; }

Result<RasterSize> page_raster_size(double width_pt, double height_pt, double width_px, const RasterCap& cap,
                                    RasterFit fit) {
  if (!(std::isfinite(width_pt) && std::isfinite(height_pt)) || width_pt <= 0 || height_pt <= 0)
    return Error{"render failed: the page has no area"};
  if (!(width_px >= 1)) {
    if (fit == RasterFit::Refuse) return Error{"render failed: the target width is 0 pixels"};
    width_px = 1;
  }
  const double shape = height_pt / width_pt;
  const double max_w = double(cap.width), max_h = double(cap.height), pixels = double(cap.pixels);
  double w = std::round(width_px);
  double h = std::max(1.0, std::round(w * shape));
  if (w <= max_w && h <= max_h && w * h <= pixels) return RasterSize{int(w), int(h)};
  if (fit == RasterFit::Refuse) {
    char size[64];
    std::snprintf(size, sizeof size, "%.0f x %.0f", w, h);
    return Error{std::string("render failed: a page image of ") + size + " pixels is too large"};
  }
  // The widest picture whose width, height and area all stay within the cap.
  w = std::floor(std::min({w, max_w, max_h / shape, std::sqrt(pixels / shape)}));
  w = std::clamp(w, 1.0, max_w);
  h = std::clamp(std::round(w * shape), 1.0, max_h);
  if (w * h > pixels) h = std::max(1.0, std::floor(pixels / w));
  return RasterSize{int(w), int(h)};
}

Result<RasterSize> picture_size(Picture purpose, double width_pt, double height_pt, double width_px) {
  const Purpose& p = purpose_of(purpose);
  auto size = page_raster_size(width_pt, height_pt, width_px, p.cap, p.fit);
  if (!size && *p.advice && size.error().ends_with("is too large")) return Error{size.error() + ": " + p.advice};
  return size;
}

double width_at_dpi(double width_pt, double dpi) {
  const double px = std::round(width_pt * dpi / 72);
  return px >= 1 ? px : 1;  // also NaN
}

RasterSize print_picture_size(double page_w_pt, double page_h_pt, double paper_w_pt, double paper_h_pt) {
  double s = 1;
  if (paper_w_pt > 0 && paper_h_pt > 0 && page_w_pt > 0 && page_h_pt > 0)
    s = std::min({1.0, paper_w_pt / page_w_pt, paper_h_pt / page_h_pt});
  // The page's picture at the size it prints; nothing larger than the print cap.
  auto size = picture_size(Picture::Print, page_w_pt, page_h_pt, width_at_dpi(page_w_pt * s, kPrintDpi));
  return size ? *size : RasterSize{1, 1};
}

}  // namespace qv::engine
