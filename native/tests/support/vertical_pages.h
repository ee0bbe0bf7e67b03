// Pages of vertical Japanese set in IPA Gothic (embedded, Identity-V), with
// or without text set across beside them.
#pragma once

#include "util/bytes.h"

#include <string>
#include <vector>

namespace qv::test {

// A vertical line: its left edge and its top, in points from the page's
// bottom-left corner, and its text.
struct VerticalLine {
  float x = 0, top = 0;
  std::u32string text;
};

// Text set across: its origin, size and text. `japanese` sets it in IPA
// Gothic (Identity-H), else in Helvetica.
struct AcrossLabel {
  float x = 0, y = 0, size = 0;
  std::u32string text;
  bool japanese = false;
};

// A page `width` × `height` points: the lines in 20 pt type, then the labels.
Bytes vertical_japanese(const std::vector<VerticalLine>& lines, const std::vector<AcrossLabel>& labels = {},
                        float width = 300, float height = 300);

// A 400 pt square page: the title "縦書きの見本" set across at the top, four
// vertical lines from the right ("日本語の文章を", "縦に書きます", "行は右から左へ",
// "読み進めます", left edges 320, 280, 240, 200), the page number "12" below.
Bytes mixed_vertical_page();

}  // namespace qv::test
