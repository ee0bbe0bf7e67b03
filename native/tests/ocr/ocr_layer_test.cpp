// The recognised-text layer on image-only PDFs the tests make: recognised
// lines become invisible, searchable text where the words are shown.
#include "engine/engine_thread.h"
#include "engine/page_model.h"
#include "ocr/ocr_layer.h"
#include "ocr/recognize.h"
#include "ocr/scan_pages.h"
#include "support/engine_test.h"
#include "support/run.h"
#include "support/text_compare.h"
#include "util/unicode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <limits>

using namespace qv;
using ocr::OcrLine;

namespace {

class OcrLayer : public test::EngineTest {
 protected:
  std::vector<engine::PageObject> objects(engine::DocId id, std::uint16_t page) {
    auto r = engine.run<std::vector<engine::PageObject>>(engine::Queue::Interactive, [=](engine::EngineThread& e) {
      return engine::PageModel::load(e.ctx(), e.find(id)->pdf(), page).objects();
    });
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    return r.ok() ? *r : std::vector<engine::PageObject>{};
  }
  Bytes render(engine::DocId id, std::uint16_t page) {
    auto png = engine.render_page(id, page, 1240);
    EXPECT_TRUE(png.ok()) << (png.ok() ? "" : png.error());
    return png.ok() ? *png : Bytes{};
  }
  std::vector<engine::MatchRect> find(engine::DocId id, std::uint16_t page, const std::string& word) {
    auto hits = engine.search_page(id, page, word, {true, true});
    EXPECT_TRUE(hits.ok()) << (hits.ok() ? "" : hits.error());
    std::vector<engine::MatchRect> out;
    if (hits.ok())
      for (const auto& h : *hits) out.push_back(h.rects.front());
    return out;
  }
};

std::string pdftotext(const std::string& path, int page) {
  test::Run r = test::run({"pdftotext", "-q", "-f", std::to_string(page), "-l", std::to_string(page), path, "-"});
  EXPECT_EQ(r.status, 0) << r.out;
  return r.out;
}

// A scanned page gets a text layer that search finds where the words are
// shown, on pages of every geometry, and that draws nothing.
TEST_F(OcrLayer, RecognisedLinesMakeAnImageOnlyPageSearchable) {
  const Bytes prose = test::prose_pdf();
  const engine::DocId original = open(prose);
  auto png = engine.render_page(original, 0, 2480);
  ASSERT_TRUE(png.ok()) << png.error();
  auto lines = ocr::recognize_png(*png);
  ASSERT_TRUE(lines.ok()) << lines.error();
  ASSERT_FALSE(lines->empty());

  const auto& geometries = test::a4_geometries();
  const engine::DocId scan = open(test::image_only_pdf(*png, geometries));
  Bytes result;
  for (std::uint16_t page = 0; page < geometries.size(); ++page) {
    SCOPED_TRACE(geometries[page].name);
    const Bytes before = render(scan, page);
    ASSERT_TRUE(find(scan, page, "harbour").empty());
    auto applied = ocr::apply_ocr_lines(engine, scan, page, *lines, {});
    ASSERT_TRUE(applied.ok()) << applied.error();
    // A line is one text object, and one more for each change of scale (a
    // letter alone scaled to its box).
    EXPECT_GE(applied->applied_count, lines->size());
    EXPECT_EQ(applied->doc_info.page_count, geometries.size());
    EXPECT_EQ(applied->doc_info.page_sizes[page], (engine::PageSize{test::kA4Width, test::kA4Height}));
    EXPECT_EQ(render(scan, page), before) << "the layer changed the page's pixels";
    result = applied->bytes;

    const auto objs = objects(scan, page);
    ASSERT_EQ(objs.size(), 1 + applied->applied_count);
    std::string written, want;
    for (std::size_t i = 1; i < objs.size(); ++i) {
      EXPECT_EQ(objs[i].kind, engine::ObjectKind::Text);
      EXPECT_EQ(objs[i].render_mode, 3);
      written += objs[i].text;
    }
    for (const auto& l : *lines) want += l.text;
    EXPECT_EQ(written, want);

    // Each word is found on its line of the page as shown, upright: at the
    // same height as in the text page and, the layer's text being fitted
    // into the line's box and never widened, no further right.
    for (const char* word : {"harbour", "bakery", "Thomas", "ferry", "breakfast", "apples", "village",
                             "pavement", "festival", "Sunday."}) {
      SCOPED_TRACE(word);
      auto want = find(original, 0, word);
      auto got = find(scan, page, word);
      ASSERT_EQ(want.size(), 1u);
      ASSERT_EQ(got.size(), 1u);
      const auto& w = want[0];
      const auto& g = got[0];
      EXPECT_NEAR(g.y_pts + g.h_pts / 2, w.y_pts + w.h_pts / 2, 0.4 * w.h_pts);
      EXPECT_LE(g.x_pts, w.x_pts + 3);
      EXPECT_GE(g.x_pts, test::kTextLeft + 0.7f * (w.x_pts - test::kTextLeft) - 3);
      EXPECT_GT(g.w_pts, g.h_pts);
    }
  }

  // Independent readers find the words, and one embedded face serves
  // every page.
  test::TempDir dir;
  const std::string path = dir.file("scan.pdf");
  test::write_file(path, result);
  test::write_file(dir.file("prose.pdf"), prose);
  test::Run own = test::run({"mutool", "draw", "-q", "-F", "txt", "-o", "-", dir.file("prose.pdf")});
  const auto expected = test::words_of(own.out);
  for (std::size_t page = 1; page <= geometries.size(); ++page)
    EXPECT_GE(test::word_match(expected, test::words_of(pdftotext(path, int(page)))), 0.95) << page;
  test::Run drawn = test::run({"mutool", "draw", "-q", "-F", "txt", "-o", "-", path, "3"});
  EXPECT_GE(test::word_match(expected, test::words_of(drawn.out)), 0.95) << drawn.out;
  test::Run fonts = test::run({"pdffonts", path});
  ASSERT_EQ(fonts.status, 0) << fonts.out;
  std::size_t faces = 0;
  for (std::size_t at = fonts.out.find("LiberationSans"); at != std::string::npos;
       at = fonts.out.find("LiberationSans", at + 1))
    ++faces;
  EXPECT_EQ(faces, 1u) << fonts.out;
  EXPECT_NE(fonts.out.find("TrueType"), std::string::npos) << fonts.out;
  test::Run check = test::run({"qpdf", "--check", path});
  EXPECT_EQ(check.status, 0) << check.out;

  // Every word lies where the source page shows it, as pdftotext reads both:
  // each word compared by its box with the nearest of its text. (pdftotext
  // measures from the media box, so pages cropped off the origin are
  // checked through search above.)
  const auto source = test::pdftotext_words(prose, 1);
  for (std::size_t page = 1; page <= geometries.size(); ++page) {
    if (geometries[page - 1].crop) continue;
    SCOPED_TRACE(geometries[page - 1].name);
    const auto layer = test::pdftotext_words(result, int(page));
    // Each source word against the layer's word of that text nearest to it
    // (within a line's height), one-letter words counted apart as well.
    std::vector<float> left, right, middle, single;
    for (const auto& w : source) {
      const test::WordBox* got = nullptr;
      float best = 12;
      for (const auto& g : layer) {
        const float d = std::hypot((g.x0 + g.x1 - w.x0 - w.x1) / 2, (g.y0 + g.y1 - w.y0 - w.y1) / 2);
        if (g.text == w.text && d < best) {
          best = d;
          got = &g;
        }
      }
      if (!got) continue;
      left.push_back(std::fabs(got->x0 - w.x0));
      right.push_back(std::fabs(got->x1 - w.x1));
      middle.push_back(std::fabs((got->y0 + got->y1) / 2 - (w.y0 + w.y1) / 2));
      if (from_utf8(w.text).size() == 1) single.push_back(right.back());
    }
    ASSERT_GT(left.size(), 100u);
    ASSERT_GE(single.size(), 4u);
    auto at = [](std::vector<float> v, double q) {
      std::sort(v.begin(), v.end());
      return v[std::size_t(q * double(v.size() - 1))];
    };
    std::printf("left-edge error median %.2f p95 %.2f worst %.2f, centre p95 %.2f (%zu words)\n", at(left, 0.5), at(left, 0.95), at(left, 1.0), at(middle, 0.95), left.size());
    std::printf("right-edge error median %.2f p95 %.2f worst %.2f; one-letter words median %.2f p95 %.2f (%zu)\n",
                at(right, 0.5), at(right, 0.95), at(right, 1.0), at(single, 0.5), at(single, 0.95), single.size());
    EXPECT_LE(at(right, 0.5), 2.0f);
    EXPECT_LE(at(right, 0.95), 3.0f);
    EXPECT_LE(at(left, 0.5), 2.0f);
    EXPECT_LE(at(left, 0.95), 5.0f);
    EXPECT_LE(at(middle, 0.95), 1.5f);
  }
}

OcrLine line(std::string text, std::array<float, 4> box) { return OcrLine{std::move(text), box, 0.9f, {}}; }

// A page of the blank scan with the given lines applied; answers the doc id.
class LayerOnBlankScan : public OcrLayer {
 protected:
  void SetUp() override {
    Bytes white = engine.render_page(open(test::make_pdf({test::PageSpec{test::kA4Width, test::kA4Height}})), 0, 300).value();
    scan = open(test::image_only_pdf(white, {test::a4_geometries()[0], test::a4_geometries()[0]}));
  }
  engine::DocId scan = 0;
};

TEST_F(LayerOnBlankScan, ReplacingAnEarlierLayerLeavesOneLayer) {
  auto first = ocr::apply_ocr_lines(engine, scan, 0,
                                    {line("one", {0.1f, 0.8f, 0.2f, 0.02f}), line("two", {0.1f, 0.7f, 0.2f, 0.02f}),
                                     line("three", {0.1f, 0.6f, 0.2f, 0.02f})},
                                    {});
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_EQ(objects(scan, 0).size(), 4u);

  // Again with the first layer's objects (1..3) to replace: one layer.
  auto again = ocr::apply_ocr_lines(engine, scan, 0,
                                    {line("uno", {0.1f, 0.8f, 0.2f, 0.02f}), line("dos", {0.1f, 0.7f, 0.2f, 0.02f})},
                                    {3, 1, 2, 3});
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(again->applied_count, 2u);
  auto objs = objects(scan, 0);
  ASSERT_EQ(objs.size(), 3u);
  EXPECT_EQ(objs[0].kind, engine::ObjectKind::Image);
  EXPECT_EQ(objs[1].text, "uno");
  EXPECT_EQ(objs[2].text, "dos");
  EXPECT_TRUE(find(scan, 0, "one").empty());

  // The other page's layer uses the same embedded face: the document grows
  // by far less than the face.
  auto other = ocr::apply_ocr_lines(engine, scan, 1, {line("tres", {0.1f, 0.8f, 0.2f, 0.02f})}, {});
  ASSERT_TRUE(other.ok()) << other.error();
  EXPECT_LT(other->bytes.size(), again->bytes.size() + 20000);

  // No lines but objects to replace: the layer goes.
  auto removed = ocr::apply_ocr_lines(engine, scan, 0, {}, {2, 1});
  ASSERT_TRUE(removed.ok()) << removed.error();
  EXPECT_EQ(removed->applied_count, 0u);
  EXPECT_EQ(objects(scan, 0).size(), 1u);
  EXPECT_EQ(objects(scan, 1).size(), 2u);
}

// Letters alone fill their recognised boxes, as pdftotext reads them, and
// their scaled objects go with the rest of the layer when it is replaced.
TEST_F(LayerOnBlankScan, OneLetterWordsFillTheirBoxes) {
  const float w = test::kA4Width;
  OcrLine l{"a cat I saw", {0.1f, 0.8f, 0.5f, 0.02f}, 0.9f, {}};
  // Boxes wider and narrower than the letters' own advances.
  // At the line's size of 15.5 pt, "a" is 8.6 pt wide and "I" 4.3 pt.
  l.words = {{"a", {0.1f, 0.8f, 0.012f, 0.02f}},
             {"cat", {0.13f, 0.8f, 0.0348f, 0.02f}},
             {"I", {0.2f, 0.8f, 0.012f, 0.02f}},
             {"saw", {0.25f, 0.8f, 0.0463f, 0.02f}}};
  auto applied = ocr::apply_ocr_lines(engine, scan, 0, {l}, {});
  ASSERT_TRUE(applied.ok()) << applied.error();
  const auto objs = objects(scan, 0);
  ASSERT_EQ(objs.size(), 1 + applied->applied_count);
  EXPECT_GT(applied->applied_count, 1u);
  const auto words = test::pdftotext_words(applied->bytes, 1);
  for (const auto& want : l.words) {
    auto got = std::find_if(words.begin(), words.end(), [&](const test::WordBox& b) { return b.text == want.text; });
    ASSERT_NE(got, words.end()) << want.text;
    EXPECT_NEAR(got->x0, want.bbox[0] * w, 0.5f) << want.text;
    EXPECT_NEAR(got->x1, (want.bbox[0] + want.bbox[2]) * w, 0.5f) << want.text;
  }
  std::vector<std::uint32_t> layer;
  for (std::uint32_t i = 1; i < objs.size(); ++i) layer.push_back(i);
  auto again = ocr::apply_ocr_lines(engine, scan, 0, {line("again", {0.1f, 0.8f, 0.2f, 0.02f})}, layer);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(objects(scan, 0).size(), 2u);
  EXPECT_TRUE(find(scan, 0, "cat").empty());
}

TEST_F(LayerOnBlankScan, TextIsSizedToItsBox) {
  const float h = test::kA4Height;
  struct Case {
    const char* text;
    std::array<float, 4> box;
    float size;  // 0: fitted to the box's width
  };
  const Case cases[] = {
      {"Wide", {0.1f, 0.9f, 0.8f, 0.02f}, 0.92f * 0.02f * h},
      {"a long line of text in a box that is far too narrow for it", {0.1f, 0.8f, 0.05f, 0.02f}, 4},
      {"a line that is fitted to its box", {0.1f, 0.7f, 0.3f, 0.02f}, 0},
      // Right edge 1.0005: within the tolerance.
      {"edge", {0.9995f, 0, 0.001f, 0.5f}, 4},
  };
  std::vector<OcrLine> lines;
  for (const Case& c : cases) lines.push_back(line(c.text, c.box));
  auto applied = ocr::apply_ocr_lines(engine, scan, 0, lines, {});
  ASSERT_TRUE(applied.ok()) << applied.error();
  auto objs = objects(scan, 0);
  ASSERT_EQ(objs.size(), 1 + std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const auto& o = objs[i + 1];
    SCOPED_TRACE(c.text);
    if (c.size > 0) {
      EXPECT_NEAR(o.size, c.size, 0.01);
    } else {
      EXPECT_LT(o.size, 0.92f * 0.02f * h);
      EXPECT_NEAR(o.bounds.x1 - o.bounds.x0, c.box[2] * test::kA4Width, 1);
    }
    // The baseline a fifth of the box's height above its bottom edge (user
    // space of the plain page: y upwards from its bottom).
    EXPECT_NEAR(o.matrix.f, c.box[1] * h + 0.2f * c.box[3] * h, 0.01);
    EXPECT_NEAR(o.matrix.e, c.box[0] * test::kA4Width, 0.01);
  }
}

// A line with its words writes each word where recognition found it, in
// one text object; words that are not the line's text leave the line to its
// own box.
TEST_F(LayerOnBlankScan, WordsStartWhereTheyWereFound) {
  OcrLine spread = line("alpha beta gamma", {0.1f, 0.8f, 0.6f, 0.02f});
  spread.words = {{"alpha", {0.1f, 0.8f, 0.08f, 0.02f}}, {"beta", {0.35f, 0.8f, 0.07f, 0.02f}},
                  {"gamma", {0.62f, 0.8f, 0.08f, 0.02f}}};
  OcrLine other = line("delta epsilon", {0.1f, 0.6f, 0.3f, 0.02f});
  other.words = {{"delta", {0.1f, 0.6f, 0.1f, 0.02f}}, {"zeta", {0.3f, 0.6f, 0.1f, 0.02f}}};
  auto applied = ocr::apply_ocr_lines(engine, scan, 0, {spread, other}, {});
  ASSERT_TRUE(applied.ok()) << applied.error();
  auto objs = objects(scan, 0);
  ASSERT_EQ(objs.size(), 3u);
  EXPECT_EQ(objs[1].text, "alpha beta gamma");
  const float w = test::kA4Width;
  // No word runs far past its box (the middle one of them fills it, unless
  // the line's height asks for less).
  for (const auto& word : spread.words) {
    auto hits = find(scan, 0, word.text);
    ASSERT_EQ(hits.size(), 1u) << word.text;
    EXPECT_NEAR(hits[0].x_pts, word.bbox[0] * w, 0.5) << word.text;
    EXPECT_LE(hits[0].w_pts, 1.15f * word.bbox[2] * w) << word.text;
  }
  // "delta epsilon" is placed by its line's box: "epsilon" right after "delta".
  auto epsilon = find(scan, 0, "epsilon");
  ASSERT_EQ(epsilon.size(), 1u);
  EXPECT_LT(epsilon[0].x_pts, 0.3f * w - 5);
}

TEST_F(LayerOnBlankScan, RefusalsLeaveTheDocumentAsItWas) {
  auto text_layer = ocr::apply_ocr_lines(engine, scan, 0, {line("kept", {0.1f, 0.8f, 0.2f, 0.02f})}, {});
  ASSERT_TRUE(text_layer.ok()) << text_layer.error();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const OcrLine good = line("fine", {0.1f, 0.5f, 0.2f, 0.02f});
  struct Case {
    const char* name;
    engine::DocId doc;  // 0: the scan
    std::uint16_t page;
    std::vector<OcrLine> lines;
    std::vector<std::uint32_t> replace;
    std::string error;  // ends with "…": a prefix
  };
  const std::vector<Case> cases = {
      {"nothing", 0, 0, {}, {}, "nothing to apply: no OCR lines and no objects to replace"},
      {"spaces only", 0, 0, {good, line(" \u00a0 ", {0.1f, 0.1f, 0.2f, 0.1f})}, {},
       "OCR line 1 has no words \u2014 pdfium cannot create empty text objects"},
      {"not finite", 0, 0, {line("x", {0.1f, nan, 0.2f, 0.1f})}, {},
       "OCR line 0 has a non-finite bbox [0.1, NaN, 0.2, 0.1]"},
      {"zero height", 0, 0, {line("x", {0.1f, 2, 0.2f, 0})}, {}, "OCR line 0 has a degenerate bbox [0.1, 2, 0.2, 0]"},
      {"past the right edge", 0, 0, {line("x", {0.9995f, 0, 0.002f, 0.5f})}, {},
       "OCR line 0 bbox [0.9995, 0, 0.002, 0.5] is outside the normalized [0, 1] image space"},
      {"below the bottom", 0, 0, {line("x", {0.1f, -0.01f, 0.2f, 0.1f})}, {},
       "OCR line 0 bbox [0.1, -0.01, 0.2, 0.1] is outside the normalized [0, 1] image space"},
      {"word box not finite", 0, 0, {OcrLine{"a b", {0.1f, 0.1f, 0.2f, 0.1f}, 0.9f, {{"a", {0.1f, 0.1f, 0.05f, 0.1f}}, {"b", {nan, 0.1f, 0.05f, 0.1f}}}}}, {},
       "OCR line 0 word 1 has a non-finite bbox [NaN, 0.1, 0.05, 0.1]"},
      {"word without text", 0, 0, {good, OcrLine{"a", {0.1f, 0.1f, 0.2f, 0.1f}, 0.9f, {{" ", {0.1f, 0.1f, 0.05f, 0.1f}}}}}, {},
       "OCR line 1 word 0 has no text"},
      {"word past the edge", 0, 0, {OcrLine{"a", {0.1f, 0.1f, 0.2f, 0.1f}, 0.9f, {{"a", {0.99f, 0.1f, 0.05f, 0.1f}}}}}, {},
       "OCR line 0 word 0 bbox [0.99, 0.1, 0.05, 0.1] is outside the normalized [0, 1] image space"},
      {"unknown document", 99, 0, {good}, {}, "unknown doc_id 99"},
      {"no such page", 0, 7, {good}, {}, "no page 7: …"},
      {"index past the objects", 0, 0, {good}, {1, 9}, "replace object index 9 is out of range: the page has 2 objects"},
      {"index of the image", 0, 0, {good}, {1, 0},
       "replace object index 0 is not a text object \u2014 stale OCR object indices (the previous OCR layer's "
       "objects are not where the caller recorded them)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = ocr::apply_ocr_lines(engine, c.doc ? c.doc : scan, c.page, c.lines, c.replace);
    ASSERT_FALSE(r.ok());
    const std::string_view ellipsis = "…";
    if (c.error.ends_with(ellipsis)) {
      EXPECT_EQ(r.error().rfind(c.error.substr(0, c.error.size() - ellipsis.size()), 0), 0u) << r.error();
    } else {
      EXPECT_EQ(r.error(), c.error);
    }
    auto objs = objects(scan, 0);
    ASSERT_EQ(objs.size(), 2u);
    EXPECT_EQ(objs[1].text, "kept");
  }
}

// A document opened with its password takes the layer as text edits take
// theirs: the answer is the plain document, and the engine holds it.
TEST_F(OcrLayer, ProtectedDocumentsTakeTheLayer) {
  Bytes white = engine.render_page(open(test::make_pdf({test::PageSpec{test::kA4Width, test::kA4Height}})), 0, 300).value();
  test::TempDir dir;
  test::write_file(dir.file("plain.pdf"), test::image_only_pdf(white, {test::a4_geometries()[0]}));
  test::Run enc = test::run({"qpdf", "--encrypt", "user", "owner", "256", "--", dir.file("plain.pdf"),
                             dir.file("locked.pdf")});
  ASSERT_EQ(enc.status, 0) << enc.out;
  auto info = engine.open_document_bytes(test::read_file(dir.file("locked.pdf")), "user");
  ASSERT_TRUE(info.ok()) << info.error();
  const engine::DocId id = info->doc_id;

  auto applied = ocr::apply_ocr_lines(engine, id, 0, {line("unlocked words", {0.1f, 0.8f, 0.4f, 0.02f})}, {});
  ASSERT_TRUE(applied.ok()) << applied.error();
  EXPECT_EQ(find(id, 0, "unlocked").size(), 1u);
  test::write_file(dir.file("out.pdf"), applied->bytes);
  test::Run shown = test::run({"qpdf", "--show-encryption", dir.file("out.pdf")});
  EXPECT_NE(shown.out.find("not encrypted"), std::string::npos) << shown.out;
  EXPECT_NE(pdftotext(dir.file("out.pdf"), 1).find("unlocked words"), std::string::npos);
}

// Text layouts are read afresh after the layer changes the page.
TEST_F(LayerOnBlankScan, CachedLayoutsAreDropped) {
  auto before = engine.get_text_layout(scan, 0, 1);
  ASSERT_TRUE(before.ok()) << before.error();
  EXPECT_TRUE(before->paragraphs.empty());
  ASSERT_TRUE(ocr::apply_ocr_lines(engine, scan, 0, {line("layered", {0.1f, 0.8f, 0.2f, 0.02f})}, {}).ok());
  auto after = engine.get_text_layout(scan, 0, 1);
  ASSERT_TRUE(after.ok()) << after.error();
  EXPECT_FALSE(after->paragraphs.empty());
}

}  // namespace
