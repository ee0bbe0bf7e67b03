// search_page through the engine, on PDFs the tests make.
#include "engine/engine.h"
#include "support/engine_test.h"
#include "support/pdf_builder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

using namespace qv;
using engine::PageMatch;
using engine::SearchOptions;
using ::testing::StartsWith;

namespace {

class Search : public test::EngineTest {
 protected:
  // Takes the pages by value because it changes them before building the PDF. The base call is
  // qualified since this method hides the inherited one of the same name.
  engine::DocId open(std::vector<test::PageSpec> pages) {
    for (auto& p : pages) p.more_fonts = true;
    return EngineTest::open(test::make_pdf(pages));
  }
  // A failed search is recorded as a test failure and gives an empty list, so the caller can go
  // on. Tests that expect an error call engine.search_page directly instead.
  std::vector<PageMatch> find(engine::DocId id, const std::string& q, bool match_case = false,
                              bool whole_word = false, std::uint16_t page = 0) {
    auto hits = engine.search_page(id, page, q, SearchOptions{match_case, whole_word});
    EXPECT_TRUE(hits.ok()) << (hits.ok() ? "" : hits.error());
    return hits.ok() ? *hits : std::vector<PageMatch>{};
  }
};

test::PageSpec text(const std::string& content) {
  test::PageSpec p;
  p.content = content;
  return p;
}

// The string goes into a PDF literal unescaped: octal escapes such as \351 work, but an unbalanced
// parenthesis would break the content stream.
test::PageSpec line(const std::string& s, int font_size = 12) {
  return text("BT /F1 " + std::to_string(font_size) + " Tf 72 700 Td (" + s + ") Tj ET");
}

TEST_F(Search, ErrorsAndEmptyAnswers) {
  EXPECT_TRUE(engine.search_page(77, 0, "", {}).value().empty());  // not even the id is looked at
  auto unknown = engine.search_page(77, 0, "x", {});
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error(), "unknown doc_id 77");
  // The page holds only a filled rectangle and no text, so the last search below succeeds with no
  // hits.
  auto id = open({text("0 0 1 rg 72 600 100 50 re f")});
  auto past = engine.search_page(id, 4, "x", {});
  ASSERT_FALSE(past.ok());
  EXPECT_THAT(past.error(), StartsWith("no page 4: "));
  EXPECT_TRUE(find(id, "anything").empty());
}

TEST_F(Search, CaseAndFullLowercaseMappings) {
  // WinAnsi: \351 is e acute, \311 capital E acute.
  auto id = open({line("Caf\\351 \\311t\\351 Hello hello")});
  EXPECT_EQ(find(id, "hello").size(), 2u);
  EXPECT_EQ(find(id, "hello", true).size(), 1u);
  // The page has a capital first letter and a small last one, the query two capitals, so a match
  // needs case folding beyond ASCII.
  EXPECT_EQ(find(id, "\xc3\x89T\xc3\x89").size(), 1u);        // "ÉTÉ" finds "Été"
  EXPECT_EQ(find(id, "caf\xc3\x89").size(), 1u);              // "cafÉ" finds "Café"
  EXPECT_TRUE(find(id, "caf\xc3\x89", true).empty());
  EXPECT_TRUE(find(id, "cafe").empty());                      // an accent is not dropped
}

TEST_F(Search, WholeWords) {
  auto id = open({line("cat_food cat. concat cat")});
  auto plain = find(id, "cat");
  // Plain search also counts the "cat" inside "cat_food" and "concat". With whole words these two
  // drop out, as an underscore counts as part of a word and a full stop does not.
  EXPECT_EQ(plain.size(), 4u);
  auto words = find(id, "cat", false, true);
  ASSERT_EQ(words.size(), 2u);
  EXPECT_EQ(words[0].snippet_match_start, 9u);  // "cat." after "cat_food "
  EXPECT_EQ(words[1].snippet_match_start, 21u);  // the very end of the text
  // Here the match has no character before it, the counterpart of the match that ends the text
  // above.
  auto start = open({line("cat and dog")});
  EXPECT_EQ(find(start, "cat", false, true).size(), 1u);
}

TEST_F(Search, SnippetsCountCodePointsAroundTheMatch) {
  std::string filler(60, 'x');
  auto id = open({line("0123456789target " + filler + " middle " + filler)});
  auto near_start = find(id, "target");
  ASSERT_EQ(near_start.size(), 1u);
  // Only ten characters come before the match, fewer than the 40 a snippet can take, so it begins
  // at the start of the text.
  EXPECT_EQ(near_start[0].snippet_match_start, 10u);
  EXPECT_EQ(near_start[0].snippet_match_len, 6u);
  EXPECT_THAT(near_start[0].snippet, StartsWith("0123456789target "));
  auto middle = find(id, "middle");
  ASSERT_EQ(middle.size(), 1u);
  EXPECT_EQ(middle[0].snippet_match_start, 40u);
  // Both sides have more than 40 characters, so the snippet is 40 + 6 + 40 = 86 long; the text is
  // ASCII, which makes bytes and code points equal.
  EXPECT_EQ(middle[0].snippet.size(), 6u + 80u);
  EXPECT_EQ(middle[0].snippet.substr(40, 6), "middle");

  // An emoji is one character: the offset is one less than in UTF-16.
  auto emoji = open({text("BT /T3 10 Tf 72 700 Td (c) Tj ET BT /F1 10 Tf 90 700 Td (find me) Tj ET")});
  auto hit = find(emoji, "find");
  ASSERT_EQ(hit.size(), 1u);
  EXPECT_EQ(hit[0].snippet, "\xf0\x9f\x98\x80 find me");
  // One for the emoji and one for the space, which neither string contains: it comes from the gap
  // between the two pieces of text. Counted in UTF-8 bytes the offset would be 5.
  EXPECT_EQ(hit[0].snippet_match_start, 2u);
}

TEST_F(Search, WhiteSpaceIsNormalised) {
  auto id = open({line("Hello   world")});
  auto hits = find(id, "hello world");
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].snippet, "Hello world");
  EXPECT_EQ(hits[0].snippet_match_start, 0u);
  // Counted after the three spaces have become one: 5 + 1 + 5.
  EXPECT_EQ(hits[0].snippet_match_len, 11u);
  EXPECT_EQ(engine::to_json(hits[0]).dump().substr(0, 10), R"({"rects":[)");
}

TEST_F(Search, OneRectanglePerLineAndNoneForInvisibleSizes) {
  auto id = open({text("BT /F1 12 Tf 14 TL 72 700 Td (the quick) Tj (brown fox) ' ET "
                       "BT /F1 0 Tf 72 500 Td (ghost) Tj ET BT /F1 12 Tf 72 400 Td (ghost) Tj ET "
                       "BT 3 Tr /F1 12 Tf 72 300 Td (layer) Tj ET")});
  // The query's space matches the line break made by the ' operator, so a single hit spans two
  // lines.
  auto wrapped = find(id, "quick brown");
  ASSERT_EQ(wrapped.size(), 1u);
  ASSERT_EQ(wrapped[0].rects.size(), 2u);
  for (const auto& r : wrapped[0].rects) {
    EXPECT_GT(r.w_pts, 0);
    EXPECT_GT(r.h_pts, 0);
  }
  // "the " is 1.668 times the font size wide, so the first rectangle starts near 72 + 20.0 = 92.0.
  EXPECT_NEAR(wrapped[0].rects[0].x_pts, 72 + 12 * 1.668f, 0.1);  // after "the "
  EXPECT_LT(wrapped[0].rects[0].y_pts, wrapped[0].rects[1].y_pts);
  auto ghost = find(id, "ghost");
  ASSERT_EQ(ghost.size(), 1u);  // the zero-size one has no area to show
  // Results measure y downwards from the top, so the baseline at 400 lies at 792 - 400 = 408, and
  // the rectangle's bottom about 3.6 below it. This also tells the hit apart from the zero-size
  // text at 500.
  EXPECT_NEAR(ghost[0].rects[0].y_pts + ghost[0].rects[0].h_pts, 792 - 400 + 12 * 0.3, 2);
  EXPECT_EQ(find(id, "layer").size(), 1u);  // invisible text (a recognised-text layer) is found
}

TEST_F(Search, HitsOnARotatedPageAreWhereTheyAreShown) {
  test::PageSpec p = text("BT /F1 30 Tf 100 500 Td (Needle) Tj ET");
  p.rotate = 90;
  auto id = open({p});
  auto hits = find(id, "needle");
  ASSERT_EQ(hits.size(), 1u);
  const auto& r = hits[0].rects[0];
  // The PDF's x runs down the displayed page, its y to the right.
  EXPECT_NEAR(r.y_pts, 100, 0.5);
  // The word reads downwards on the displayed page, so its rectangle is taller than it is wide.
  EXPECT_GT(r.h_pts, r.w_pts);
  EXPECT_LE(r.x_pts + r.w_pts, 792);
}

}  // namespace
