// Reading back the pictures a command made, with independent readers.
#pragma once

#include "util/bytes.h"

#include <utility>
#include <vector>

namespace qv::test {

// The width and height of each image poppler's pdfimages lists in a PDF.
std::vector<std::pair<int, int>> pdf_image_sizes(const Bytes& pdf);

// The width and height a PNG's header declares ({0, 0} for no PNG).
std::pair<int, int> png_size(const Bytes& png);

}  // namespace qv::test
