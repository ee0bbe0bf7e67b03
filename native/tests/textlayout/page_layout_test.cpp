// get_text_layout through the engine, on PDFs the tests make.
#include "engine/engine.h"
#include "engine/engine_thread.h"
#include "support/engine_test.h"
#include "support/pdf_builder.h"
#include "support/raw_pdf.h"
#include "support/text_compare.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

using namespace qv;
using engine::TextLayout;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

class PageLayout : public test::EngineTest {
 protected:
  TextLayout layout(engine::DocId id, std::uint16_t page = 0, std::uint64_t epoch = 1) {
    auto t = engine.get_text_layout(id, page, epoch);
    EXPECT_TRUE(t.ok()) << (t.ok() ? "" : t.error());
    return t.ok() ? *t : TextLayout{};
  }
  std::size_t cached() {
    return engine.run<std::size_t>(engine::Queue::Interactive, [](engine::EngineThread& e) {
      return Result<std::size_t>(e.layout_cache.size());
    }).value();
  }
};

test::PageSpec page(std::string content) {
  test::PageSpec p;
  p.content = std::move(content);
  p.more_fonts = true;
  return p;
}

std::vector<std::string> lines(const TextLayout& t) {
  std::vector<std::string> out;
  for (const auto& p : t.paragraphs)
    for (const auto& l : p.lines) out.push_back(l.text);
  return out;
}

TEST_F(PageLayout, ErrorsAndEmptyPages) {
  auto id = open(test::make_pdf({page("0 0 1 rg 72 600 100 50 re f")}));
  auto none = engine.get_text_layout(9, 0, 1);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "unknown doc_id 9");
  auto past = engine.get_text_layout(id, 5, 1);
  ASSERT_FALSE(past.ok());
  EXPECT_THAT(past.error(), StartsWith("no page 5: "));
  EXPECT_EQ(cached(), 0u);  // failures are not cached
  EXPECT_EQ(engine::to_json(layout(id)).dump(), R"({"paragraphs":[]})");
}

TEST_F(PageLayout, WordsSetApartByPositionAloneAreWords) {
  // As typesetters write it: no space characters, only TJ adjustments of a
  // quarter em between words (less than the 0.35 em the layout asks for).
  auto id = open(test::make_pdf({page(
      "BT /F2 10 Tf 72 700 Td [(The) -250 (quick) -250 (brown) -30 (fox)] TJ ET")}));
  EXPECT_THAT(lines(layout(id)), ElementsAre("The quick brownfox"));
}

TEST_F(PageLayout, ColumnsOnTheSameBaselinesStayApart) {
  std::string c = "BT /F1 10 Tf 12 TL 72 700 Td ";
  for (int i = 0; i < 4; ++i) c += "(left column line " + std::to_string(i) + ") '";
  c += " ET BT /F1 10 Tf 12 TL 330 700 Td ";
  for (int i = 0; i < 4; ++i) c += "(right column line " + std::to_string(i) + ") '";
  c += " ET";
  TextLayout t = layout(open(test::make_pdf({page(c)})));
  ASSERT_EQ(t.paragraphs.size(), 2u);
  EXPECT_EQ(t.paragraphs[0].lines.size(), 4u);
  EXPECT_EQ(t.paragraphs[0].lines[0].text, "left column line 0");
  EXPECT_EQ(t.paragraphs[1].lines[3].text, "right column line 3");
  EXPECT_FLOAT_EQ(t.paragraphs[0].confidence, 1.0f);
  EXPECT_NEAR(t.paragraphs[0].lines[0].baseline_y, 792 - 688, 0.01);
}

TEST_F(PageLayout, FakeBoldRunsNameEveryCopy) {
  auto id = open(test::make_pdf({page(
      "BT /F1 12 Tf 72 700 Td (Bold) Tj ET BT /F1 12 Tf 72.3 700 Td (Bold) Tj ET "
      "BT /F1 12 Tf 110 700 Td ( text) Tj ET")}));
  TextLayout t = layout(id);
  ASSERT_EQ(t.paragraphs.size(), 1u);
  const auto& runs = t.paragraphs[0].lines[0].runs;
  EXPECT_EQ(t.paragraphs[0].lines[0].text, "Bold text");
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_THAT(runs[0].object_indices, ElementsAre(0u, 1u, 2u));
}

TEST_F(PageLayout, FormTextHasNoObjectsAndRunsCarryStyle) {
  test::PageSpec p = page("BT /F4 14 Tf 1 0 0 rg 72 700 Td (Heading) Tj ET /Fm1 Do");
  p.form = "BT /F3 10 Tf 72 600 Td (inside a form) Tj ET";
  TextLayout t = layout(open(test::make_pdf({p})));
  ASSERT_EQ(t.paragraphs.size(), 2u);
  const auto& heading = t.paragraphs[0].lines[0].runs[0];
  EXPECT_TRUE(heading.bold);
  EXPECT_EQ(heading.color, (engine::Colour{255, 0, 0, 255}));
  EXPECT_FLOAT_EQ(heading.size, 14);
  EXPECT_THAT(heading.object_indices, ElementsAre(0u));
  const auto& form = t.paragraphs[1].lines[0].runs[0];
  EXPECT_TRUE(form.object_indices.empty());
  EXPECT_TRUE(form.fixed);
}

// A picture that cannot be read (an image object or an inline image of no
// width or height, or of 3 bits a sample), on the page or inside a form,
// costs no text: the layout and search read every line drawn, as
// pdftotext does.
TEST_F(PageLayout, UnreadablePicturesLeaveTheTextAlone) {
  for (const auto& c : test::unreadable_picture_pdfs()) {
    SCOPED_TRACE(c.name);
    const auto id = open(c.pdf);
    EXPECT_THAT(lines(layout(id)), ElementsAreArray(c.lines));
    EXPECT_THAT(test::pdftotext(c.pdf), HasSubstr("After the picture"));
    auto hits = engine.search_page(id, 0, "after", {});
    EXPECT_TRUE(hits.ok()) << hits.error();
    if (hits.ok()) {
      EXPECT_EQ(hits->size(), c.lines.size() - 1);
    }
  }
}

// The share of dark pixels of a rendered page inside a rectangle.
double ink(const test::Decoded& img, const engine::MatchRect& r) {
  int dark = 0, all = 0;
  for (int y = int(r.y_pts); y < int(r.y_pts + r.h_pts); ++y)
    for (int x = int(r.x_pts); x < int(r.x_pts + r.w_pts); ++x) {
      if (x < 0 || y < 0 || x >= img.width || y >= img.height) continue;
      const std::uint8_t* px = &img.samples[std::size_t(y * img.width + x) * std::size_t(img.components + img.alpha)];
      dark += px[0] < 128;
      ++all;
    }
  return all ? double(dark) / all : 0;
}

// Text reads upright in the frame its page shows it in: turned by /Rotate
// either way, or drawn turned so that a /Rotate shows it upright.
TEST_F(PageLayout, RotatedPagesAreLaidOutAsTheirTextReads) {
  test::PageSpec upright = page("BT /F1 30 Tf 0 1 -1 0 300 100 Tm (Level text) Tj ET");
  upright.rotate = 90;
  test::PageSpec turned = page("BT /F1 30 Tf 100 500 Td (Turned) Tj ET");
  turned.rotate = 270;
  test::PageSpec cropped = page("BT /F1 30 Tf 150 200 Td (Cropped) Tj ET");
  cropped.crop = test::Box{100, 100, 500, 400};
  auto id = open(test::make_pdf({upright, turned, cropped}));

  const char* texts[] = {"Level text", "Turned", "Cropped"};
  for (std::uint16_t pg : {0, 1, 2}) {
    TextLayout t = layout(id, pg);
    ASSERT_EQ(t.paragraphs.size(), 1u) << "page " << pg;
    const auto& para = t.paragraphs[0];
    EXPECT_EQ(para.lines[0].text, texts[pg]);
    EXPECT_FLOAT_EQ(para.confidence, 0.85f);
    auto png = engine.render_page(id, pg, pg == 2 ? 400 : 792);
    ASSERT_TRUE(png.ok());
    test::Decoded img = test::decode_image(*png);
    EXPECT_GT(ink(img, para.rect), 0.1) << "page " << pg;
    // Beyond the text's end, as shown, there is no ink.
    engine::MatchRect beyond = para.rect;
    if (pg == 1)
      beyond.y_pts -= para.rect.h_pts * 2;  // the text runs up the page
    else
      beyond.y_pts += para.rect.h_pts * 2;
    EXPECT_EQ(ink(img, beyond), 0) << "page " << pg;
  }
  EXPECT_GT(layout(id, 1).paragraphs[0].rect.h_pts, 60);  // "Turned" stands upright on the page
}

// Cells far apart on one row end their lines even when one text object
// draws them all, moved apart by TJ adjustments.
TEST_F(PageLayout, WideGapsEndLines) {
  auto id = open(test::make_pdf({page(
      "BT /F1 12 Tf 72 700 Td [(West Flange) -4000 (2662) -4000 ($198.72)] TJ ET "
      "BT /F1 12 Tf 72 680 Td [(Close) -1500 (enough)] TJ ET")}));
  // The first cell and the line below it start one paragraph.
  EXPECT_THAT(lines(layout(id)), ElementsAre("West Flange", "Close enough", "2662", "$198.72"));
}

TEST_F(PageLayout, OneEpochPerPageIsCached) {
  auto a = test::make_pdf({page("BT /F1 12 Tf 72 700 Td (first) Tj ET"),
                           page("BT /F1 12 Tf 72 700 Td (second) Tj ET")});
  auto id = open(a);
  TextLayout one = layout(id, 0, 7);
  EXPECT_EQ(layout(id, 0, 7), one);
  layout(id, 1, 7);
  EXPECT_EQ(cached(), 2u);
  layout(id, 0, 8);  // a new epoch replaces the page's entry
  EXPECT_EQ(cached(), 2u);
  // A reload drops the document's entries: the same epoch reads the new bytes.
  ASSERT_TRUE(engine.reload(id, test::make_pdf({page("BT /F1 12 Tf 72 700 Td (reloaded) Tj ET")})).ok());
  EXPECT_EQ(cached(), 0u);
  EXPECT_THAT(lines(layout(id, 0, 8)), ElementsAre("reloaded"));
  ASSERT_TRUE(engine.close(id).ok());
  EXPECT_EQ(cached(), 0u);
}

}  // namespace
