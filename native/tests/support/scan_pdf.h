// Scan-like test PDFs: pages that show one large noisy RGB image, made with
// MuPDF's writer.
#pragma once

#include "util/bytes.h"

#include <vector>

namespace qv::test {

// A page showing one image `shown_w` by `shown_h` points, with a line of text
// beside it. The image is a smooth gradient with a little noise, like a scan;
// with `soft_mask` it carries a soft mask that hides its left half.
struct ScanPage {
  int px_w = 1200, px_h = 1500;
  float shown_w = 288, shown_h = 360;  // 4 x 5 inches: 300 dpi
  bool soft_mask = false;
  unsigned seed = 1;  // of the noise: pages with different seeds differ
};

Bytes scan_pdf(const std::vector<ScanPage>& pages);

}  // namespace qv::test
