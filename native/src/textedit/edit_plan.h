// Planning replacement text for a region of a page: where lines break, at
// which size, where each baseline lies and whether the text overflows.
// Pure computation on text metrics (measured from the page's own glyphs, or
// read from a substitution face).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::textedit {

// Measures of one font, in em (multiples of the font size).
class TextMetrics {
 public:
  virtual ~TextMetrics() = default;
  // Horizontal advance; none when the font has no known advance for c.
  virtual std::optional<float> advance_em(char32_t c) const = 0;
  virtual float ascent_em() const = 0;
  // Depth below the baseline, positive.
  virtual float descent_em() const = 0;
};

// One character already on the page: PDF space, y upward.
struct GlyphObservation {
  char32_t ch = 0;
  std::uint32_t char_index = 0;
  float origin_x = 0, origin_y = 0;
  float left = 0, right = 0, top = 0, bottom = 0;
  float size = 0;
};

// The upper middle of the values (the element at n / 2 once sorted); none
// when empty.
std::optional<float> median(std::vector<float> values);

// Metrics measured from glyphs the page shows in one font.
class ObservedMetrics : public TextMetrics {
 public:
  static ObservedMetrics from_observations(std::vector<GlyphObservation> glyphs);

  // True when the text has a character other than CR and LF and every such
  // character (spaces included) has a measured advance.
  bool covers(std::u32string_view text) const;

  std::optional<float> advance_em(char32_t c) const override;
  float ascent_em() const override { return ascent_; }
  float descent_em() const override { return descent_; }

  const std::map<char32_t, float>& advances() const { return advances_; }

  // These metrics with `em` as the space's advance where none was measured
  // (a font the page sets words apart in by moving the pen alone).
  ObservedMetrics with_word_gap(float em) const;

 private:
  std::map<char32_t, float> advances_;
  float ascent_ = 0.9f;
  float descent_ = 0.21f;
};

enum class Align : std::uint8_t { Left, Center, Right };

struct PlannedLine {
  std::u32string text;
  float baseline = 0;  // from the region's top down to the baseline, points
  float left = 0;      // from the region's left edge, points
  bool operator==(const PlannedLine&) const = default;
};

struct EditPlan {
  std::vector<PlannedLine> lines;
  float font_size = 0;
  float line_height = 0;
  float written_height = 0;
  float written_width = 0;
  bool overflow = false;
};

// The scale tried when the text does not fit at its own size.
inline constexpr float kShrinkScale = 0.92f;
// How far past the region's height a block still fits, as a share of it.
inline constexpr float kHeightSlack = 0.01f;

EditPlan plan_edit(std::u32string_view text, const TextMetrics& metrics, float size,
                   float line_height, float region_width, float region_height, float line_spacing,
                   Align align);

}  // namespace qv::textedit
