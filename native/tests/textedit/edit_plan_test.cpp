#include "textedit/edit_plan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace qv::textedit;

namespace {

// Every character 0.5 em wide, ascent 0.8, descent 0.2: a line of n
// characters at 10 pt is 5n points wide and one line is 10 points tall.
class HalfEm : public TextMetrics {
 public:
  std::optional<float> advance_em(char32_t c) const override {
    if (c == U'?') return std::nullopt;  // unknown: 0.6 em
    return 0.5f;
  }
  float ascent_em() const override { return 0.8f; }
  float descent_em() const override { return 0.2f; }
};

const HalfEm kHalf;

EditPlan plan(std::u32string_view text, float w, float h, float spacing = 1,
              Align align = Align::Left, float line_height = 12) {
  return plan_edit(text, kHalf, 10, line_height, w, h, spacing, align);
}

std::vector<std::u32string> texts(const EditPlan& p) {
  std::vector<std::u32string> out;
  for (const auto& l : p.lines) out.push_back(l.text);
  return out;
}

}  // namespace

TEST(Median, TakesTheUpperMiddle) {
  EXPECT_FALSE(median({}).has_value());
  EXPECT_EQ(median({3}), 3);
  EXPECT_EQ(median({4, 1, 3, 2}), 3);
  EXPECT_EQ(median({5, 1, 3}), 3);
}

TEST(EditPlan, WrapsAndAligns) {
  struct Case {
    const char* name;
    std::u32string text;
    float w, h;
    Align align;
    std::vector<std::u32string> lines;
    std::vector<float> lefts;
    bool overflow;
    float font_size;
  };
  const float shrunk = 10 * kShrinkScale;
  const std::vector<Case> cases = {
      {"one line", U"ab cd", 100, 20, Align::Left, {U"ab cd"}, {0}, false, 10},
      // "ab cd" is 25 wide; the region allows 20 + 7.5 at full size.
      {"tolerance of 0.75 em", U"ab cd", 20, 20, Align::Left, {U"ab cd"}, {0}, false, 10},
      {"greedy wrap", U"ab cd ef", 20, 40, Align::Left, {U"ab cd", U"ef"}, {0, 0}, false, 10},
      {"crlf, lone cr, blank line", U"ab\r\ncd\ref\n\ngh", 100, 100, Align::Left,
       {U"ab", U"cd", U"ef", U"gh"}, {0, 0, 0, 0}, false, 10},
      {"runs of white space", U"  ab \t  cd  ", 100, 20, Align::Left, {U"ab cd"}, {0}, false, 10},
      {"center", U"ab", 30, 20, Align::Center, {U"ab"}, {10}, false, 10},
      {"right", U"ab", 30, 20, Align::Right, {U"ab"}, {20}, false, 10},
      // 45 wide: 41.4 at 92 %, over the 36.9 allowed.
      {"right, wider than the region", U"abcdefghi", 30, 20, Align::Right, {U"abcdefghi"}, {-11.4f},
       true, shrunk},
      // Two lines are 10 + 12 = 22 tall at full size, 20.24 at 92 %.
      {"fits only at 92 %", U"ab\ncd", 100, 21, Align::Left, {U"ab", U"cd"}, {0, 0}, false, shrunk},
      {"word too wide even at 92 %", U"abcdefghij", 30, 20, Align::Left, {U"abcdefghij"}, {0}, true,
       shrunk},
      {"unknown advance counts 0.6 em", U"??", 12, 20, Align::Right, {U"??"}, {0}, false, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EditPlan p = plan(c.text, c.w, c.h, 1, c.align);
    EXPECT_EQ(texts(p), c.lines);
    ASSERT_EQ(p.lines.size(), c.lefts.size());
    for (std::size_t i = 0; i < c.lefts.size(); ++i) EXPECT_NEAR(p.lines[i].left, c.lefts[i], 1e-3);
    EXPECT_EQ(p.overflow, c.overflow);
    EXPECT_FLOAT_EQ(p.font_size, c.font_size);
    EXPECT_FLOAT_EQ(p.line_height, 12 * c.font_size / 10);
  }
}

// The region's own text fits it although its height is measured from
// rounded positions; an extra line's worth does not.
TEST(EditPlan, HeightWithinRoundingFits) {
  struct Case {
    const char* name;
    std::u32string text;
    float h;
    float font_size;
  };
  // One line is 10 tall, each further line 12 more.
  const std::vector<Case> cases = {
      {"one line, the region a float step short", U"ab", std::nextafter(10.0f, 0.0f), 10},
      // Baselines 11.9, 12 and 12 apart: the median gap 12, a region of 45.9.
      {"gaps rounded to 0.1 pt", U"a\nb\nc\nd", 45.9f, 10},
      {"four lines a quarter line too tall", U"a\nb\nc\nd", 43, 10 * kShrinkScale},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EditPlan p = plan(c.text, 100, c.h);
    EXPECT_FALSE(p.overflow);
    EXPECT_FLOAT_EQ(p.font_size, c.font_size);
  }
}

TEST(EditPlan, BaselinesHeightAndWidth) {
  EditPlan p = plan(U"ab cd\nefg", 100, 100, 2);
  ASSERT_EQ(p.lines.size(), 2u);
  EXPECT_FLOAT_EQ(p.lines[0].baseline, 8);       // 10 x 0.8
  EXPECT_FLOAT_EQ(p.lines[1].baseline, 8 + 24);  // + line height x spacing
  EXPECT_FLOAT_EQ(p.written_height, 10 + 24);
  EXPECT_FLOAT_EQ(p.written_width, 25);
}

TEST(EditPlan, CentreOfAHundredPointLineInOneHundredSixty) {
  // 20 characters of 5 points.
  EditPlan p = plan(U"abcdefghijklmnopqrst", 160, 20, 1, Align::Center);
  ASSERT_EQ(p.lines.size(), 1u);
  EXPECT_FLOAT_EQ(p.lines[0].left, 30);
}

TEST(EditPlan, LineSpacingIsClamped) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float given, used;
  };
  for (Case c : {Case{0, 1}, Case{nan, 1}, Case{inf, 1}, Case{-inf, 1}, Case{0.2f, 0.5f},
                 Case{5, 3}, Case{1.5f, 1.5f}}) {
    SCOPED_TRACE(c.given);
    EditPlan p = plan(U"a\nb", 100, 1000, c.given);
    ASSERT_EQ(p.lines.size(), 2u);
    EXPECT_FLOAT_EQ(p.lines[1].baseline - p.lines[0].baseline, 12 * c.used);
  }
}

TEST(EditPlan, NothingButWhiteSpaceIsAnEmptyPlan) {
  for (std::u32string t : {U"", U"   ", U" \r\n\t\n "}) {
    EditPlan p = plan(t, 10, 10);
    EXPECT_TRUE(p.lines.empty());
    EXPECT_FALSE(p.overflow);
    EXPECT_EQ(p.font_size, 10);
    EXPECT_EQ(p.line_height, 12);
    EXPECT_EQ(p.written_height, 0);
    EXPECT_EQ(p.written_width, 0);
  }
}

TEST(ObservedMetrics, AdvancesFromNeighboursElseTheBox) {
  // "ab" at 10 pt, b 6 points after a; then "a" on another line, its box 4
  // wide, with c 40 points on (too far for a neighbour); nothing follows c.
  std::vector<GlyphObservation> g = {
      {U'b', 1, 16, 100, 16, 21, 109, 98, 10},
      {U'a', 0, 10, 100, 10, 15, 109, 98, 10},
      {U'a', 2, 10, 80, 10, 14, 89, 78, 10},
      {U'c', 3, 50, 80, 50, 57, 89, 78, 10},
  };
  ObservedMetrics m = ObservedMetrics::from_observations(g);
  EXPECT_FLOAT_EQ(*m.advance_em(U'a'), 0.6f);  // upper middle of {0.4, 0.6}
  EXPECT_FLOAT_EQ(*m.advance_em(U'b'), 0.5f);  // the next origin lies behind: its box
  EXPECT_FLOAT_EQ(*m.advance_em(U'c'), 0.7f);  // last: its box
  EXPECT_FLOAT_EQ(m.ascent_em(), 0.9f);
  EXPECT_FLOAT_EQ(m.descent_em(), 0.2f);
  EXPECT_FALSE(m.advance_em(U'd').has_value());
}

TEST(ObservedMetrics, SpacesAreMeasuredWithoutTheirStretch) {
  // "a b" twice at 10 pt, the space's box 2.5 wide: stretched to 6 points by
  // justification on the first line, condensed to 2 on the second.
  std::vector<GlyphObservation> g = {
      {U'a', 0, 10, 100, 10, 15, 109, 98, 10}, {U' ', 1, 15, 100, 15, 17.5f, 109, 98, 10},
      {U'b', 2, 21, 100, 21, 26, 109, 98, 10}, {U'a', 3, 10, 80, 10, 15, 89, 78, 10},
      {U' ', 4, 15, 80, 15, 17.5f, 89, 78, 10}, {U'b', 5, 17, 80, 17, 22, 89, 78, 10},
      {U' ', 6, 15, 60, 15, 17.5f, 69, 58, 10}, {U'b', 7, 25, 60, 25, 30, 69, 58, 10},
  };
  ObservedMetrics m = ObservedMetrics::from_observations(g);
  EXPECT_FLOAT_EQ(*m.advance_em(U' '), 0.25f);  // of {0.25, 0.2, 0.25}
  EXPECT_FLOAT_EQ(*m.advance_em(U'a'), 0.5f);
}

TEST(ObservedMetrics, NoGlyphsGiveDefaultsAndCoverNothing) {
  ObservedMetrics m = ObservedMetrics::from_observations({{U'a', 0, 0, 0, 0, 0, 0, 0, 0}});
  EXPECT_FLOAT_EQ(m.ascent_em(), 0.9f);
  EXPECT_FLOAT_EQ(m.descent_em(), 0.21f);
  EXPECT_FALSE(m.covers(U"a"));
}

TEST(ObservedMetrics, CoversNeedsEveryCharacterButLineEnds) {
  ObservedMetrics m = ObservedMetrics::from_observations(
      {{U'a', 0, 0, 0, 0, 5, 9, -2, 10}, {U' ', 1, 5, 0, 5, 8, 9, -2, 10}});
  EXPECT_TRUE(m.covers(U"a a\r\na"));
  EXPECT_FALSE(m.covers(U"\r\n"));
  EXPECT_FALSE(m.covers(U""));
  EXPECT_FALSE(m.covers(U"a\ta"));
  EXPECT_FALSE(m.covers(U"ab"));
}
