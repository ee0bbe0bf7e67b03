// Scanned-page fixtures for the recognition tests: a page of real text, its
// image, and image-only PDFs that show that image on pages of various
// geometry.
#pragma once

#include "support/pdf_builder.h"
#include "support/text_compare.h"
#include "util/bytes.h"

#include <optional>
#include <string>
#include <vector>

namespace qv::test {

// A4 in points.
inline constexpr float kA4Width = 595;
inline constexpr float kA4Height = 842;
// Where the text page's lines start.
inline constexpr float kTextLeft = 72;

// An A4 page of English prose in 12 pt Helvetica, one line per entry.
const std::vector<std::string>& prose_lines();
Bytes prose_pdf();

// How an image-only page holds its image: its media box, crop box and
// /Rotate, and the image matrix that shows the image upright over the
// whole page as displayed.
struct ScanGeometry {
  std::string name;
  Box media;
  std::optional<Box> crop;
  int rotate = 0;
  float matrix[6];
};

// Pages whose displayed size is A4: plain, crop box off the origin,
// /Rotate 90 with a crop box, /Rotate 270.
const std::vector<ScanGeometry>& a4_geometries();

// A PDF of one page per geometry, each drawing only the image (PNG bytes).
Bytes image_only_pdf(const Bytes& png, const std::vector<ScanGeometry>& pages);

}  // namespace qv::test
