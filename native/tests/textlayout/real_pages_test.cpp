// The layout of pages other programs made: LibreOffice's table and
// two-column article, and the same pages turned by qpdf, checked against
// pdftotext.
#include "engine/engine.h"
#include "support/engine_test.h"
#include "support/office_pages.h"
#include "support/pdf_builder.h"
#include "support/raw_pdf.h"
#include "support/run.h"
#include "support/text_compare.h"
#include "support/vertical_pages.h"
#include "util/unicode.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <utility>

using namespace qv;
using engine::MatchRect;
using engine::TextLayout;

namespace {

class RealPages : public test::EngineTest {
 protected:
  TextLayout layout(engine::DocId id, std::uint16_t page = 0) {
    auto t = engine.get_text_layout(id, page, 1);
    EXPECT_TRUE(t.ok()) << (t.ok() ? "" : t.error());
    return t.ok() ? *t : TextLayout{};
  }
};

std::string text_of(const TextLayout& t) {
  std::string out;
  for (const auto& p : t.paragraphs) {
    for (const auto& l : p.lines) out += l.text + "\n";
    out += "\n";
  }
  return out;
}

// Words found and the order they are read in, against pdftotext of the
// upright page, on LibreOffice's pages upright and turned by each /Rotate:
// a table of figures, each row held to the same marks.
TEST_F(RealPages, WordsAndReadingOrderMatchPdftotext) {
  std::printf("%-10s %6s %7s %9s %6s\n", "page", "turned", "recall", "precision", "order");
  for (const char* name : {"table", "columns", "sans", "justified"}) {
    const Bytes pdf = test::office_pdf(name);
    const auto want = test::words_of(test::pdftotext(pdf, 1));
    ASSERT_GT(want.size(), 20u) << name;
    for (int degrees : {0, 90, 180, 270}) {
      SCOPED_TRACE(std::string(name) + " turned " + std::to_string(degrees));
      const std::string text = text_of(layout(open(degrees ? test::rotated_pdf(pdf, degrees) : pdf)));
      const auto got = test::words_of(text);
      const double recall = test::word_match(want, got), precision = test::word_match(got, want);
      // Both read the table a column after another, and the article too.
      const double order = test::order_match(want, got);
      std::printf("%-10s %6d %7.3f %9.3f %6.3f\n", name, degrees, recall, precision, order);
      EXPECT_GE(recall, 0.98);
      EXPECT_GE(precision, 0.98);
      EXPECT_GE(order, 0.95) << text << "----\n" << test::pdftotext(pdf, 1);
    }
  }
}

// Pages whose reading is more than top to bottom: two columns a narrow
// gutter apart, a figure across both columns, right-to-left paragraphs with
// an English word. Each read as pdftotext reads it, in a table of figures.
TEST_F(RealPages, ColumnsAndRightToLeftScriptsReadAsPdftotext) {
  std::printf("%-10s %7s %9s %6s\n", "page", "recall", "precision", "order");
  for (const char* name : {"gutter10", "gutter20", "conference", "hebrew", "arabic"}) {
    SCOPED_TRACE(name);
    const Bytes pdf = test::office_pdf(name);
    const auto want = test::words_of(test::pdftotext(pdf, 1));
    ASSERT_GT(want.size(), 50u);
    const std::string text = text_of(layout(open(pdf)));
    const auto got = test::words_of(text);
    const double recall = test::word_match(want, got), precision = test::word_match(got, want);
    const double order = test::order_match(want, got);
    std::printf("%-10s %7.3f %9.3f %6.3f\n", name, recall, precision, order);
    EXPECT_GE(recall, 0.98);
    EXPECT_GE(precision, 0.98);
    EXPECT_GE(order, 0.95) << text << "----\n" << test::pdftotext(pdf, 1);
  }
}

// Every line of a two-column page stands in one column, so that a
// paragraph (and what selecting or editing it takes) stays in its column;
// right-to-left lines read in logical order with the English word as typed.
TEST_F(RealPages, LinesKeepToTheirColumnAndTheirScript) {
  for (const char* name : {"gutter10", "gutter20"}) {
    SCOPED_TRACE(name);
    TextLayout t = layout(open(test::office_pdf(name)));
    const float middle = 595.3f / 2;
    std::size_t left = 0, right = 0;
    for (const auto& p : t.paragraphs) {
      if (p.rect.w_pts > 300) {
        EXPECT_EQ(p.lines.size(), 1u) << p.lines[0].text;  // the heading
        continue;
      }
      EXPECT_TRUE(p.rect.x_pts + p.rect.w_pts < middle || p.rect.x_pts > middle) << p.lines[0].text;
      (p.rect.x_pts < middle ? left : right) += p.lines.size();
    }
    EXPECT_GE(left, 20u);
    EXPECT_GE(right, 20u);
  }
  for (auto [name, start] : {std::pair{"hebrew", "הספינה יוצאת מהנמל"}, std::pair{"arabic", "تغادر السفينة الميناء"}}) {
    SCOPED_TRACE(name);
    const std::string text = text_of(layout(open(test::office_pdf(name))));
    EXPECT_EQ(text.rfind(start, 0), 0u) << text;
    EXPECT_NE(text.find(" Espresso "), std::string::npos) << text;
  }
}

// Right-to-left paragraphs set from the right and ragged on the left stay
// whole: their lines line up on the right. Each reads as typed, and a word
// typed in logical order is found wherever pdftotext finds it, each hit on
// the glyphs of one word.
TEST_F(RealPages, RightToLeftParagraphsStayWholeAndTheirWordsAreFound) {
  struct Case {
    const char* page;
    const char* start;
    const char* word;
  };
  for (const Case& c : {Case{"hebrew_ragged", "הספינה יוצאת מהנמל", "הדייגים"},
                        Case{"arabic_ragged", "تغادر السفينة الميناء", "السياح"}}) {
    SCOPED_TRACE(c.page);
    const Bytes pdf = test::office_pdf(c.page);
    const auto id = open(pdf);
    const TextLayout t = layout(id);
    ASSERT_EQ(t.paragraphs.size(), 4u) << text_of(t);
    for (const auto& p : t.paragraphs) EXPECT_GE(p.lines.size(), 3u) << text_of(t);
    EXPECT_EQ(text_of(t).rfind(c.start, 0), 0u) << text_of(t);
    // A ligature's letters read in the order typed.
    if (std::string(c.page) == "arabic_ragged") {
      const auto words = test::words_of(text_of(t));
      EXPECT_EQ(std::count(words.begin(), words.end(), "الأزهار"), 3) << text_of(t);
      const std::string all = text_of(t), typed = "ثلاثة أقلام الأول";
      std::size_t n = 0;
      for (auto at = all.find(typed); at != std::string::npos; at = all.find(typed, at + 1)) ++n;
      EXPECT_EQ(n, 2u) << all;
    }

    const auto words = test::words_of(test::pdftotext(pdf, 1));
    const auto want = std::size_t(std::count(words.begin(), words.end(), c.word));
    ASSERT_GE(want, 3u);
    auto hits = engine.search_page(id, 0, c.word, {});
    ASSERT_TRUE(hits.ok()) << hits.error();
    EXPECT_EQ(hits->size(), want);
    for (const auto& h : *hits) {
      ASSERT_EQ(h.rects.size(), 1u);
      EXPECT_GT(h.rects[0].w_pts, 20);
      EXPECT_LT(h.rects[0].w_pts, 80);
      EXPECT_EQ(to_utf8(from_utf8(h.snippet).substr(h.snippet_match_start, h.snippet_match_len)), c.word);
    }
    // The same word written backwards, as the glyphs stand, is no word of the page.
    std::u32string backwards = from_utf8(c.word);
    std::reverse(backwards.begin(), backwards.end());
    EXPECT_TRUE(engine.search_page(id, 0, to_utf8(backwards), {})->empty());
  }
}

// Two vertical lines, "日本語の文章" on the right, "縦に書きます" on the left.
Bytes vertical_japanese() {
  return test::vertical_japanese({{240, 260, U"日本語の文章"}, {210, 260, U"縦に書きます"}});
}

// Vertical lines read top to bottom, the lines right to left, as pdftotext
// reads them.
TEST_F(RealPages, VerticalLinesReadDownThePageFromTheRight) {
  const Bytes pdf = vertical_japanese();
  const TextLayout t = layout(open(pdf));
  std::vector<std::string> lines;
  for (const auto& p : t.paragraphs)
    for (const auto& l : p.lines) lines.push_back(l.text);
  EXPECT_EQ(lines, (std::vector<std::string>{"日本語の文章", "縦に書きます"}));
  EXPECT_EQ(t.quarter_turns, 3);  // running down the page
  const std::string text = text_of(t);
  EXPECT_EQ(test::words_of(text), test::words_of(test::pdftotext(pdf, 1))) << text;
  // Turned by a /Rotate, the page reads as upright.
  for (int degrees : {90, 180, 270})
    EXPECT_EQ(text_of(layout(open(test::rotated_pdf(pdf, degrees)))), text) << degrees;
}

// LibreOffice sets vertical lines glyph by glyph in a horizontal font, a
// fixed-width or a proportional one: they read down the page from the right
// as typed, and a phrase is found on the glyphs of its line.
TEST_F(RealPages, LibreOfficeVerticalLinesReadDownThePage) {
  for (const char* page : {"vertical", "vertical_proportional"}) {
    SCOPED_TRACE(page);
    const auto id = open(test::office_pdf(page));
    const TextLayout t = layout(id);
    std::string text;
    for (const auto& p : t.paragraphs)
      for (const auto& l : p.lines) text += l.text;
    EXPECT_EQ(text,
              "吾輩は猫である。名前はまだ無い。どこで生れたかとんと見当がつかぬ。何でも薄暗いじめじめした所でニャーニャー泣いていた事だけは記憶している。"
              "吾輩はここで始めて人間というものを見た。しかもあとで聞くとそれは書生という人間中で一番獰悪な種族であったそうだ。"
              "この書生というのは時々我々を捕えて煮て食うという話である。しかしその当時は何という考もなかったから別段恐しいとも思わなかった。");
    EXPECT_EQ(t.quarter_turns, 3);
    auto hits = engine.search_page(id, 0, "吾輩は猫である", {});
    ASSERT_TRUE(hits.ok()) << hits.error();
    ASSERT_EQ(hits->size(), 1u);
    ASSERT_EQ((*hits)[0].rects.size(), 1u);
    EXPECT_GT((*hits)[0].rects[0].h_pts, 6 * (*hits)[0].rects[0].w_pts);
    EXPECT_EQ(engine.search_page(id, 0, "吾輩", {})->size(), 2u);
    EXPECT_EQ(engine.search_page(id, 0, "であったそうだ。", {})->size(), 1u);
  }
}

// pdfTeX's bitmap fonts (Type 3): lines, their words and search hits stand
// as tall as the text, over the words pdftotext finds.
TEST_F(RealPages, BitmapFontLinesAreAsTallAsTheirText) {
  const Bytes pdf = test::tex_pdf("bitmap");
  test::TempDir dir;
  test::write_file(dir.file("bitmap.pdf"), pdf);
  const test::Run fonts = test::run({"pdffonts", dir.file("bitmap.pdf")});
  ASSERT_NE(fonts.out.find("Type 3"), std::string::npos) << fonts.out;
  const auto id = open(pdf);
  const TextLayout t = layout(id);
  ASSERT_FALSE(t.paragraphs.empty());
  for (const auto& p : t.paragraphs)
    for (const auto& l : p.lines) {
      ASSERT_FALSE(l.runs.empty());
      EXPECT_GE(l.rect.h_pts, 0.5f * l.runs[0].size) << l.text;
      EXPECT_LE(l.rect.h_pts, 1.5f * l.runs[0].size) << l.text;
    }
  const auto words = test::pdftotext_words(pdf, 1);
  const auto ferries = std::find_if(words.begin(), words.end(), [](const auto& w) { return w.text == "ferries"; });
  ASSERT_NE(ferries, words.end());
  auto hits = engine.search_page(id, 0, "ferries", {});
  ASSERT_TRUE(hits.ok()) << hits.error();
  ASSERT_EQ(hits->size(), 1u);
  ASSERT_EQ((*hits)[0].rects.size(), 1u);
  const MatchRect& r = (*hits)[0].rects[0];
  EXPECT_GE(r.h_pts, 5);
  // Over the word: its middle inside the word pdftotext finds.
  EXPECT_GT(r.y_pts + r.h_pts / 2, ferries->y0);
  EXPECT_LT(r.y_pts + r.h_pts / 2, ferries->y1);
  EXPECT_NEAR(r.x_pts, ferries->x0, 1);
}

// Figures set across inside a vertical line read in their place in it; a
// page number below the lines reads after them.
TEST_F(RealPages, FiguresSetAcrossInAVerticalLineReadInIt) {
  const Bytes pdf = test::vertical_japanese({{200, 260, U"第"}, {200, 228, U"章です"}, {160, 260, U"日本語の文章"}},
                                            {{204.4f, 231, 10, U"12", false}, {145, 20, 10, U"7", false}});
  std::vector<std::string> lines;
  for (const auto& p : layout(open(pdf)).paragraphs)
    for (const auto& l : p.lines) lines.push_back(l.text);
  EXPECT_EQ(lines, (std::vector<std::string>{"第12章です", "日本語の文章", "7"}));
}

// Vertical lines beside a title and a page number set across: the title
// first, the vertical lines from the right, each top to bottom, then the
// page number, upright or turned by a /Rotate. Layout and search, against
// pdftotext.
TEST_F(RealPages, VerticalLinesBesideTextSetAcross) {
  const Bytes pdf = test::mixed_vertical_page();
  const auto want = test::words_of(test::pdftotext(pdf, 1));
  const TextLayout t = layout(open(pdf));
  std::vector<std::string> lines;
  for (const auto& p : t.paragraphs)
    for (const auto& l : p.lines) lines.push_back(l.text);
  EXPECT_EQ(lines, (std::vector<std::string>{"縦書きの見本", "日本語の文章を", "縦に書きます", "行は右から左へ",
                                             "読み進めます", "12"}));
  EXPECT_EQ(t.quarter_turns, 0);
  const auto got = test::words_of(text_of(t));
  std::printf("mixed vertical: recall %.3f order %.3f\n", test::word_match(want, got), test::order_match(want, got));
  EXPECT_GE(test::word_match(want, got), 0.98) << text_of(t);
  EXPECT_GE(test::order_match(want, got), 0.95) << text_of(t);
  // Boxes stand where the page shows the text: the vertical lines tall and
  // narrow, side by side, the title across.
  std::vector<MatchRect> rects;
  for (const auto& p : t.paragraphs)
    for (const auto& l : p.lines) rects.push_back(l.rect);
  ASSERT_EQ(rects.size(), 6u);
  EXPECT_GT(rects[0].w_pts, 4 * rects[0].h_pts);
  for (std::size_t i = 1; i < 5; ++i) {
    EXPECT_NEAR(rects[i].x_pts, 360 - 40.0f * float(i), 1.0f) << i;
    EXPECT_NEAR(rects[i].w_pts, 20, 1.0f) << i;
    EXPECT_GT(rects[i].h_pts, 100) << i;
  }

  // Turned by a /Rotate, the page reads as upright.
  for (int degrees : {90, 180, 270})
    EXPECT_EQ(text_of(layout(open(test::rotated_pdf(pdf, degrees)))), text_of(t)) << degrees;

  const auto id = open(pdf);
  for (const char* word : {"縦に書きます", "縦書きの見本"}) {
    auto hits = engine.search_page(id, 0, word, {});
    ASSERT_TRUE(hits.ok()) << hits.error();
    ASSERT_EQ(hits->size(), 1u) << word;
    const MatchRect r = (*hits)[0].rects.at(0);
    EXPECT_EQ(r.h_pts > r.w_pts, std::string(word) == "縦に書きます") << word;
  }
}

// A row of one font whose cells lie far apart is as many lines as cells;
// two columns side by side never share a line.
TEST_F(RealPages, WideGapsEndLines) {
  TextLayout table = layout(open(test::office_pdf("table")));
  std::multiset<std::string> lines, cells;
  for (const auto& p : table.paragraphs)
    for (const auto& l : p.lines) lines.insert(l.text);
  for (const auto& row : test::office_table_cells()) cells.insert(row.begin(), row.end());
  lines.erase("Sales");  // the header and footer
  lines.erase("Page 1");
  EXPECT_EQ(lines, cells);

  TextLayout article = layout(open(test::office_pdf("columns")));
  float middle = 595.0f / 2;
  std::size_t left = 0, right = 0;
  for (const auto& p : article.paragraphs)
    for (const auto& l : p.lines) {
      if (l.rect.w_pts > 300) continue;  // the heading
      EXPECT_TRUE(l.rect.x_pts + l.rect.w_pts < middle || l.rect.x_pts > middle) << l.text;
      (l.rect.x_pts < middle ? left : right)++;
    }
  EXPECT_GT(left, 10u);
  EXPECT_GT(right, 10u);
}

// Style flags are the font descriptor's: LibreOffice's subset of DejaVu
// Sans is neither serif nor fixed, nor italic.
TEST_F(RealPages, SubsetSansFontsAreSans) {
  TextLayout t = layout(open(test::office_pdf("sans")));
  ASSERT_FALSE(t.paragraphs.empty());
  for (const auto& p : t.paragraphs)
    for (const auto& l : p.lines)
      for (const auto& r : l.runs) {
        EXPECT_THAT(r.font_name, ::testing::EndsWith("+DejaVuSans"));
        EXPECT_FALSE(r.serif || r.fixed || r.italic || r.bold) << r.font_name;
      }
}

void expect_near(const MatchRect& a, const MatchRect& b) {
  EXPECT_NEAR(a.x_pts, b.x_pts, 0.05);
  EXPECT_NEAR(a.y_pts, b.y_pts, 0.05);
  EXPECT_NEAR(a.w_pts, b.w_pts, 0.05);
  EXPECT_NEAR(a.h_pts, b.h_pts, 0.05);
}

// A page turned by /Rotate reads as it does upright: the same paragraphs,
// lines, runs and confidences, with every box where the turned page shows it.
TEST_F(RealPages, RotatedPagesReadAsTheirUprightSelves) {
  for (const char* name : {"columns", "table"}) {
    const Bytes pdf = test::office_pdf(name);
    const TextLayout upright = layout(open(pdf));
    ASSERT_FALSE(upright.paragraphs.empty());
    for (int degrees : {90, 180, 270}) {
      SCOPED_TRACE(std::string(name) + " turned " + std::to_string(degrees));
      const Bytes turned_pdf = test::rotated_pdf(pdf, degrees);
      const TextLayout t = layout(open(turned_pdf));
      // Turned clockwise by the page, the text reads counterclockwise of it.
      EXPECT_EQ(t.quarter_turns, (360 - degrees) / 90);
      ASSERT_EQ(t.paragraphs.size(), upright.paragraphs.size());
      for (std::size_t i = 0; i < t.paragraphs.size(); ++i) {
        const auto& a = t.paragraphs[i];
        const auto& b = upright.paragraphs[i];
        EXPECT_FLOAT_EQ(a.confidence, b.confidence);
        expect_near(a.rect, test::turned_rect(b.rect, degrees, 595.3f, 841.9f));
        ASSERT_EQ(a.lines.size(), b.lines.size());
        for (std::size_t k = 0; k < a.lines.size(); ++k) {
          EXPECT_EQ(a.lines[k].text, b.lines[k].text);
          EXPECT_NEAR(a.lines[k].baseline_y, b.lines[k].baseline_y, 0.05);
          expect_near(a.lines[k].rect, test::turned_rect(b.lines[k].rect, degrees, 595.3f, 841.9f));
          ASSERT_EQ(a.lines[k].runs.size(), b.lines[k].runs.size());
          EXPECT_EQ(a.lines[k].runs[0].object_indices, b.lines[k].runs[0].object_indices);
          for (std::size_t r = 0; r < a.lines[k].runs.size(); ++r) {
            const auto& x = a.lines[k].runs[r];
            const auto& y = b.lines[k].runs[r];
            expect_near({x.x_pts, x.y_pts, x.w_pts, x.h_pts},
                        test::turned_rect({y.x_pts, y.y_pts, y.w_pts, y.h_pts}, degrees, 595.3f, 841.9f));
          }
        }
      }
      // And as pdftotext reads the upright page.
      EXPECT_GE(test::order_match(test::words_of(test::pdftotext(pdf, 1)), test::words_of(text_of(t))), 0.95);
    }
  }
}

}  // namespace
