// Page text layout: groups a page's characters into lines, lines into
// paragraphs, and scores each paragraph. Pure computation on the character
// records; the engine reads the records from the page (text_layout_for_page).
#pragma once

#include "util/json.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qv::engine {

// The bridge's rectangle: points, origin at the top-left corner of the page
// as displayed, y growing downward.
struct MatchRect {
  float x_pts = 0;
  float y_pts = 0;
  float w_pts = 0;
  float h_pts = 0;
  bool operator==(const MatchRect&) const = default;
};

using Colour = std::array<std::uint8_t, 4>;  // r, g, b, a

struct Run {
  std::string text;
  std::string font_name;
  float size = 0;
  Colour color{0, 0, 0, 255};
  bool serif = false, fixed = false, bold = false, italic = false;
  std::vector<std::uint32_t> object_indices;  // ascending, no repeats
  std::array<std::uint32_t, 2> char_range{0, 0};
  float x_pts = 0;
  float w_pts = 0;
  // With x_pts and w_pts, the run's box on the displayed page (on an upright
  // page the line's top and height).
  float y_pts = 0;
  float h_pts = 0;
  // The left and right edges of each word of `text` (its pieces between
  // spaces), from the characters' own boxes, in the layout's frame (not
  // moved onto the displayed page).
  std::vector<std::array<float, 2>> word_x;
  bool operator==(const Run&) const = default;
};

struct Line {
  MatchRect rect;
  float baseline_y = 0;
  std::string text;
  std::vector<Run> runs;
  // Per code point of `text`, the char index of the character it shows;
  // kNoChar for a space the layout put between words.
  std::vector<std::uint32_t> char_indices;
  bool right_to_left = false;  // read from the right (its strong characters mostly are)
  bool operator==(const Line&) const = default;
};

inline constexpr std::uint32_t kNoChar = 0xffffffffu;

struct Paragraph {
  std::uint32_t id = 0;
  MatchRect rect;
  float confidence = 0;
  std::vector<Line> lines;
  bool operator==(const Paragraph&) const = default;
};

struct TextLayout {
  std::vector<Paragraph> paragraphs;
  // Counterclockwise quarter turns of the page's text as displayed (0..3): 3
  // when a /Rotate of 90 shows upright text running down the page.
  std::uint8_t quarter_turns = 0;
  bool operator==(const TextLayout&) const = default;
};

// One character of the page, in a y-up frame of the displayed page: x from
// its left edge, y from its bottom edge. The font name and object indices are
// views of storage the caller keeps for the length of the build_layout call.
struct CharRecord {
  std::string_view font_name;
  std::span<const std::uint32_t> object_indices;
  char32_t ch = 0;
  float left = 0, right = 0, top = 0, bottom = 0;  // loose box, left <= right, bottom <= top
  float origin_x = 0, origin_y = 0;
  float size = 0;
  Colour color{0, 0, 0, 255};
  float angle = 0;  // degrees
  std::uint32_t char_index = 0;
  bool serif = false, fixed = false, bold = false, italic = false;
  // Drawn by the same glyph as the character before it (a ligature's
  // further characters): read with it, in the order given.
  bool same_glyph = false;
};

// A line while paragraphs are formed (y-up frame).
struct BuiltLine {
  std::string text;
  std::vector<Run> runs;
  std::vector<std::uint32_t> char_indices;
  bool right_to_left = false;
  float x0 = 0, x1 = 0, top = 0, bottom = 0, baseline = 0;
  float size = 0;  // median character size
  bool rotated = false;
};

// The layout of a page `page_height` points high. Never fails.
TextLayout build_layout(const std::vector<CharRecord>& chars, float page_height);

// What stands between two lines of a paragraph read as one: a space, or
// nothing where both sides are of a script written without spaces.
std::string_view line_joint(std::string_view before, std::string_view after);

// An angle in degrees brought into (-180, 180]; not-finite values pass through.
float normalise_degrees(float deg);

// 0..1: how regular the paragraph's line gaps and left edges are.
float paragraph_confidence(const std::vector<BuiltLine>& lines);

Json to_json(const MatchRect& r);
Json to_json(const Run& r);
Json to_json(const Line& l);
Json to_json(const Paragraph& p);
Json to_json(const TextLayout& t);

}  // namespace qv::engine
