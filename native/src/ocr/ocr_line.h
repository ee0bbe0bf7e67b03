// One recognised line of a page image, as recognition answers it and as the
// recognised-text layer takes it.
#pragma once

#include <array>
#include <string>

namespace qv::ocr {

struct OcrLine {
  std::string text;  // as recognised, surrounding white space included
  // x, y, width, height normalised to the image (0..1), origin at the
  // image's lower-left corner, y upwards.
  std::array<float, 4> bbox{0, 0, 0, 0};
  float confidence = 0;  // 0..1
  bool operator==(const OcrLine&) const = default;
};

}  // namespace qv::ocr
