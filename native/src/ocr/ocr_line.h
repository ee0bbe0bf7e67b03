// One recognised line of a page image, as recognition answers it and as the
// recognised-text layer takes it.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace qv::ocr {

// One recognised word of a line: its text and its box, normalised as the
// line's is.
struct OcrWord {
  std::string text;
  std::array<float, 4> bbox{0, 0, 0, 0};
  bool operator==(const OcrWord&) const = default;
};

struct OcrLine {
  std::string text;  // as recognised, surrounding white space included
  // x, y, width, height normalised to the image (0..1), origin at the
  // image's lower-left corner, y upwards.
  std::array<float, 4> bbox{0, 0, 0, 0};
  float confidence = 0;  // 0..1
  // Where recognition found each word, in reading order; may be empty (the
  // line is then placed by its own box).
  std::vector<OcrWord> words;
  bool operator==(const OcrLine&) const = default;
};

}  // namespace qv::ocr
