// build_layout and paragraph_confidence on hand-made character records.
#include "textlayout/text_layout.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace qv;
using engine::BuiltLine;
using engine::CharRecord;
using engine::TextLayout;
using ::testing::ElementsAre;

namespace {

constexpr float kPage = 800;

// Characters 5 points wide and 10 high, set one after another from x on the
// baseline y (y-up frame).
struct Setter {
  std::vector<CharRecord> chars;
  std::vector<std::string> fonts{"Serif", "Bold"};
  std::vector<std::uint32_t> objects{0, 1, 2, 3, 4, 5, 6, 7};
  std::uint32_t next_index = 0;
  std::string font = "Serif";
  float size = 10;
  std::uint32_t object = 0;

  float put(const std::string& text, float x, float y, float width = 5) {
    return put(std::u32string(text.begin(), text.end()), x, y, width);
  }
  float put(const std::u32string& text, float x, float y, float width = 5) {
    for (char32_t c : text) {
      CharRecord r;
      r.font_name = font == "Serif" ? fonts[0] : fonts[1];
      r.object_indices = std::span(objects).subspan(object, 1);
      r.ch = c;
      r.left = x;
      r.right = x + width;
      r.origin_x = x;
      r.origin_y = y;
      r.bottom = y - 0.2f * size;
      r.top = y + 0.8f * size;
      r.size = size;
      r.char_index = next_index++;
      chars.push_back(r);
      x += width;
    }
    return x;
  }
  TextLayout layout() const { return engine::build_layout(chars, kPage); }
};

std::vector<std::string> line_texts(const TextLayout& t) {
  std::vector<std::string> out;
  for (const auto& p : t.paragraphs)
    for (const auto& l : p.lines) out.push_back(l.text);
  return out;
}

TEST(BuildLayout, EmptyPageHasNoParagraphs) {
  EXPECT_TRUE(engine::build_layout({}, kPage).paragraphs.empty());
  EXPECT_EQ(engine::to_json(TextLayout{}).dump(), R"({"paragraphs":[]})");
}

TEST(BuildLayout, WordGapsSplitAboveAThirdOfAnEm) {
  const float em = 10;
  for (auto [gap, expected] : {std::pair{0.35f * em, "abc"}, std::pair{0.36f * em, "ab c"}}) {
    Setter s;
    float end = s.put("ab", -10, 700);
    ASSERT_EQ(end, 0);
    s.put("c", gap, 700);
    EXPECT_THAT(line_texts(s.layout()), ElementsAre(expected)) << "gap " << gap;
  }
  // Whitespace always ends a word and is not kept; control characters go.
  Setter s;
  float x = s.put("a", 0, 700);
  x = s.put("\t", x, 700);
  x = s.put("b", x, 700);
  s.put(std::string(1, '\x01'), x, 700, 0);
  s.put("c", x, 700);
  EXPECT_THAT(line_texts(s.layout()), ElementsAre("a bc"));
}

TEST(BuildLayout, ColumnsNeverJoin) {
  Setter s;
  for (int i = 0; i < 3; ++i) {
    float y = 700 - 12.0f * float(i);
    s.put("left" + std::to_string(i), 50, y);
    s.put("right" + std::to_string(i), 50 + 30 + 21 + 25, y);  // more than 2 em from the left column
  }
  TextLayout t = s.layout();
  ASSERT_EQ(t.paragraphs.size(), 2u);
  EXPECT_THAT(line_texts(t), ElementsAre("left0", "left1", "left2", "right0", "right1", "right2"));
  EXPECT_EQ(t.paragraphs[0].id, 0u);
  EXPECT_EQ(t.paragraphs[1].id, 1u);
  EXPECT_FLOAT_EQ(t.paragraphs[0].rect.x_pts, 50);
  EXPECT_FLOAT_EQ(t.paragraphs[0].rect.y_pts, kPage - 708);
}

// Rows of two columns one em apart: words of 4 letters, a space between
// them, 5 points a letter. `wide` widens one row's gap between its first
// two words to an em.
Setter gutter_page(int rows, float gutter, int wide_row = -1) {
  Setter s;
  for (int i = 0; i < rows; ++i) {
    const float y = 700 - 12.0f * float(i);
    float x = 50;
    for (int w = 0; w < 6; ++w) {
      x = s.put(std::string(1, char('a' + i)) + "ord", x, y);
      x = s.put(" ", x, y) + (i == wide_row && w == 0 ? 5 : 0);
    }
    x = 50 + 6 * 25 + 5 + gutter;
    for (int w = 0; w < 6; ++w) x = s.put(std::string(1, char('A' + i)) + "ORD ", x, y);
  }
  return s;
}

TEST(BuildLayout, GuttersThatLineUpOverRowsPartColumns) {
  // An em apart over six rows: two columns, read one after the other.
  TextLayout t = gutter_page(6, 10).layout();
  ASSERT_EQ(t.paragraphs.size(), 2u);
  EXPECT_EQ(t.paragraphs[0].lines.size(), 6u);
  EXPECT_EQ(t.paragraphs[0].lines[0].text, "aord aord aord aord aord aord");
  EXPECT_EQ(t.paragraphs[1].lines[5].text, "FORD FORD FORD FORD FORD FORD");
  // Over three rows the gap may be chance: the rows stay whole, and so does
  // a row whose wide word gap lines up with nothing.
  EXPECT_EQ(line_texts(gutter_page(3, 10).layout())[0], "aord aord aord aord aord aord AORD AORD AORD AORD AORD AORD");
  for (const std::string& l : line_texts(gutter_page(6, -5, 2).layout())) EXPECT_EQ(l.size(), 59u) << l;
}

TEST(BuildLayout, AColumnsShortLastLineStaysInItsColumn) {
  // Below the six rows the right column ends on a short line, "GO", too
  // narrow to make a gutter on its own: it is cut where the rows above were.
  Setter s = gutter_page(6, 10);
  const float y = 700 - 12.0f * 6;
  float x = 50;
  for (int w = 0; w < 6; ++w) x = s.put("gord ", x, y);
  s.put("GO", 50 + 6 * 25 + 5 + 10, y);
  TextLayout t = s.layout();
  ASSERT_EQ(t.paragraphs.size(), 2u);
  ASSERT_EQ(t.paragraphs[0].lines.size(), 7u);
  EXPECT_EQ(t.paragraphs[0].lines[6].text, "gord gord gord gord gord gord");
  ASSERT_EQ(t.paragraphs[1].lines.size(), 7u);
  EXPECT_EQ(t.paragraphs[1].lines[6].text, "GO");
}

TEST(BuildLayout, RightToLeftLinesReadInLogicalOrder) {
  // Shown left to right: "Espresso", then "םלוע םולש" (read right to left
  // as "שלום עולם"), on a line read from the right, as the page is read.
  Setter s;
  float x = s.put(U"Espresso", 50, 700);
  s.put(U"\u05dd\u05dc\u05d5\u05e2 \u05dd\u05d5\u05dc\u05e9", x + 5, 700);
  // Two right-to-left columns: the right one is read first.
  for (int i = 0; i < 5; ++i) {
    const float y = 650 - 12.0f * float(i);
    s.put(U"\u05d0\u05d1\u05d2\u05d3 \u05d0\u05d1\u05d2\u05d3 \u05d0\u05d1\u05d2\u05d3", 50, y);
    s.put(U"\u05d4\u05d5\u05d6\u05d7 \u05d4\u05d5\u05d6\u05d7 \u05d4\u05d5\u05d6\u05d7", 50 + 70 + 10, y);
  }
  const auto lines = line_texts(s.layout());
  ASSERT_EQ(lines.size(), 11u);
  EXPECT_EQ(lines[0], "\u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd Espresso");
  EXPECT_EQ(lines[1], "\u05d7\u05d6\u05d5\u05d4 \u05d7\u05d6\u05d5\u05d4 \u05d7\u05d6\u05d5\u05d4");
  EXPECT_EQ(lines[6], "\u05d3\u05d2\u05d1\u05d0 \u05d3\u05d2\u05d1\u05d0 \u05d3\u05d2\u05d1\u05d0");
}

TEST(BuildLayout, RaisedTextBeyondAQuarterEmIsALineOfItsOwn) {
  Setter near;
  near.put("2", near.put("x", 100, 700), 702.4f);
  EXPECT_THAT(line_texts(near.layout()), ElementsAre("x2"));
  Setter far;
  far.put("2", far.put("x", 100, 700), 703);
  EXPECT_THAT(line_texts(far.layout()), ElementsAre("2", "x"));
}

TEST(BuildLayout, RunsFollowStyleAndCarryObjects) {
  Setter s;
  s.object = 4;
  float x = s.put("plain", 0, 700);
  s.font = "Bold";
  s.object = 2;
  x = s.put("bold", x + 5, 700);  // a style change at a word boundary
  s.object = 7;
  s.font = "Serif";
  s.put("er", x, 700);  // and one inside a word
  TextLayout t = s.layout();
  ASSERT_EQ(t.paragraphs.size(), 1u);
  const auto& runs = t.paragraphs[0].lines[0].runs;
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].text, "plain ");
  EXPECT_EQ(runs[1].text, "bold");
  EXPECT_EQ(runs[2].text, "er");
  EXPECT_EQ(t.paragraphs[0].lines[0].text, "plain bolder");
  EXPECT_THAT(runs[0].object_indices, ElementsAre(4u));
  EXPECT_THAT(runs[1].char_range, ElementsAre(5u, 9u));
  EXPECT_FLOAT_EQ(runs[1].x_pts, 30);
  EXPECT_FLOAT_EQ(runs[1].w_pts, 20);
  EXPECT_EQ(engine::to_json(runs[1]).dump(),
            R"({"text":"bold","font_name":"Bold","size":10.0,"color":[0,0,0,255],"serif":false,)"
            R"("fixed":false,"bold":false,"italic":false,"object_indices":[2],"char_range":[5,9],)"
            R"("x_pts":30.0,"w_pts":20.0,"y_pts":92.0,"h_pts":10.0})");
}

TEST(BuildLayout, IndentedFirstLinesJoinWithinFourEms) {
  for (auto [indent, paragraphs] : {std::pair{35.0f, 1u}, std::pair{45.0f, 2u}}) {
    Setter s;
    s.put("first", 50 + indent, 700);
    s.put("second", 50, 688);
    s.put("third", 50, 676);
    EXPECT_EQ(s.layout().paragraphs.size(), paragraphs) << "indent " << indent;
  }
}

TEST(BuildLayout, ParagraphsNeedTheSameSizeAndACloseGap) {
  Setter s;
  s.put("one", 50, 700);
  s.put("two", 50, 688);
  s.put("far", 50, 600);  // much more than 1.6 line gaps below
  s.size = 14;
  s.put("big", 50, 586);
  TextLayout t = s.layout();
  ASSERT_EQ(t.paragraphs.size(), 3u);
  EXPECT_EQ(t.paragraphs[0].lines.size(), 2u);
}

BuiltLine line(float baseline, float x0, float size = 10, bool rotated = false) {
  BuiltLine l;
  l.baseline = baseline;
  l.x0 = x0;
  l.x1 = x0 + 100;
  l.size = size;
  l.rotated = rotated;
  return l;
}

TEST(ParagraphConfidence, ScoresRegularityAndAlignment) {
  EXPECT_FLOAT_EQ(engine::paragraph_confidence({line(700, 0)}), 0.85f);
  EXPECT_FLOAT_EQ(engine::paragraph_confidence({line(700, 0), line(688, 30)}), 1.0f);
  EXPECT_FLOAT_EQ(engine::paragraph_confidence({line(700, 0), line(688, 0, 10, true)}), 0.0f);
  // Gaps 12 and 24: mean 18, worst deviation a third of it.
  EXPECT_NEAR(engine::paragraph_confidence({line(700, 0), line(688, 0), line(664, 0)}), 2.0f / 3,
              1e-6);
  // Left edges 7.5 points apart cost 0.4 x 7.5 / 15.
  EXPECT_NEAR(engine::paragraph_confidence({line(700, 0), line(688, 0), line(676, 7.5f)}), 0.8f,
              1e-6);
  EXPECT_EQ(engine::to_json(engine::Paragraph{0, {}, 0.85f, {}}).dump(),
            R"({"id":0,"rect":{"x_pts":0.0,"y_pts":0.0,"w_pts":0.0,"h_pts":0.0},"confidence":0.85,"lines":[]})");
}

TEST(BuildLayout, SlightTiltsEitherWayAreNotRotation) {
  for (auto [angle, confidence] : {std::pair{355.0f, 0.85f}, std::pair{-5.0f, 0.85f},
                                   std::pair{15.0f, 0.0f}, std::pair{-340.0f, 0.0f}}) {
    Setter s;
    s.put("tilt", 0, 700);
    for (CharRecord& c : s.chars) c.angle = angle;
    TextLayout t = s.layout();
    ASSERT_EQ(t.paragraphs.size(), 1u);
    EXPECT_FLOAT_EQ(t.paragraphs[0].confidence, confidence) << "angle " << angle;
  }
}

// Characters in any order read as std::stable_sort puts them: top to
// bottom, then left to right, equal places in the order given.
TEST(BuildLayout, CharactersInAnyOrderReadAsSortedOnes) {
  Setter page = gutter_page(6, 10);
  // Two characters at one place (an overprinted accent), on a line below.
  page.put("e", 50, 616);
  page.put(U"\u00b4", 50, 616, 0);
  const std::vector<CharRecord> given = page.chars;
  const std::size_t n = given.size();
  auto reversed_lines = [&] {
    std::vector<float> ys;
    for (const CharRecord& c : given)
      if (std::find(ys.begin(), ys.end(), c.origin_y) == ys.end()) ys.push_back(c.origin_y);
    std::vector<CharRecord> v;
    for (auto y = ys.rbegin(); y != ys.rend(); ++y)
      for (const CharRecord& c : given)
        if (c.origin_y == *y) v.push_back(c);
    return v;
  };
  auto moved_to_end = [&](std::size_t from, std::size_t count) {
    std::vector<CharRecord> v(given.begin(), given.begin() + std::ptrdiff_t(from));
    v.insert(v.end(), given.begin() + std::ptrdiff_t(from + count), given.end());
    v.insert(v.end(), given.begin() + std::ptrdiff_t(from), given.begin() + std::ptrdiff_t(from + count));
    return v;
  };
  auto pairs_swapped = [&] {
    std::vector<CharRecord> v = given;
    for (std::size_t k = 0; k + 1 < n; k += 2) std::swap(v[k], v[k + 1]);
    return v;
  };
  const std::pair<const char*, std::vector<CharRecord>> cases[] = {
      {"in order", given},
      {"lines bottom to top", reversed_lines()},
      {"a word moved to the end", moved_to_end(3, 4)},
      {"the accent first", moved_to_end(0, n - 1)},
      {"neighbours swapped", pairs_swapped()},
      {"all reversed", std::vector<CharRecord>(given.rbegin(), given.rend())},
  };
  for (const auto& [name, chars] : cases) {
    std::vector<CharRecord> sorted = chars;
    std::stable_sort(sorted.begin(), sorted.end(), [](const CharRecord& a, const CharRecord& b) {
      return a.origin_y != b.origin_y ? a.origin_y > b.origin_y : a.origin_x < b.origin_x;
    });
    const TextLayout expected = engine::build_layout(sorted, kPage);
    EXPECT_EQ(engine::build_layout(chars, kPage), expected) << name;
  }
  EXPECT_THAT(line_texts(engine::build_layout(given, kPage)), ::testing::Contains("e\u00b4"));
}

}  // namespace
