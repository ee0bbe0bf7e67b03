// Column gutters of a page: bands of white space that line up over many
// consecutive lines, and the reading order of paragraph boxes around them.
#pragma once

#include "textlayout/text_layout.h"

#include <cstddef>
#include <vector>

namespace qv::engine {

// One row of the page's characters (step 3 of the layout), sorted by left
// edge, in the y-up frame.
struct RowChars {
  const CharRecord* const* chars = nullptr;
  std::size_t count = 0;
};

// A gutter: the white band x0..x1 between the rows first..last (indices in
// the rows handed to find_gutters), and the y-up extent of those rows.
struct Gutter {
  float x0 = 0, x1 = 0;
  std::size_t first = 0, last = 0;
  float top = 0, bottom = 0;
};

struct GutterCuts {
  std::vector<Gutter> gutters;
  // Per row, ascending x positions where its line is cut into pieces.
  std::vector<std::vector<float>> cuts;
};

// Rows in reading order, top of the page first.
GutterCuts find_gutters(const std::vector<RowChars>& rows);

// A box to order: top-left origin, y downward.
struct OrderBox {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// The order in which to read the boxes: top to bottom in bands no gutter
// crosses, and within a band column after column (right to left when
// `right_to_left`). `gutters` are in the same top-left frame as the boxes
// (y0 their top, y1 their bottom).
std::vector<std::size_t> reading_order(const std::vector<OrderBox>& boxes, const std::vector<OrderBox>& gutters,
                                       bool right_to_left);

}  // namespace qv::engine
