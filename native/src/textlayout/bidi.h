// Right-to-left text on a page: the characters of a line come in the order
// they stand on the page; readers want them in the order they are read.
#pragma once

#include "textlayout/text_layout.h"

#include <string>
#include <string_view>
#include <vector>

namespace qv::engine {

// One character of a line and whether a word starts at it.
struct LineChar {
  const CharRecord* c = nullptr;
  bool word_start = false;
};

// Strong direction of a character: 1 right to left, -1 left to right, 0
// neither.
int strong_direction(char32_t c);

// The line's characters, given left to right as shown, put in logical order
// by the Unicode bidirectional algorithm: right to left when most of its
// strong characters are (on a tie, when the page is). Lines without
// right-to-left characters are left as they are. The characters of one
// glyph (a ligature) keep their order. Answers whether the line reads right
// to left.
bool to_logical_order(std::vector<LineChar>& line, bool rtl_page);

// One line of logical text in the order its characters are drawn left to
// right (the bidirectional algorithm, the line's direction from its first
// strong character), mirrored characters such as brackets mirrored in
// right-to-left runs. Text without right-to-left characters comes back as
// it is.
std::u32string to_visual_order(std::u32string_view logical);

}  // namespace qv::engine
