// Batch page renders through the command surface: every page's PNG in the
// order asked, the same bytes as a single render, MuPDF's own pixels, and
// the failures of a page or of the whole call.
#include "support/bridge_harness.h"
#include "support/pdf_builder.h"
#include "support/run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace qv;
using lib::Reply;
using test::error_of;
using test::json_of;

namespace {

// Pages that draw differently: text, a rotated and cropped page, an image
// under half-transparent fill, and a small one.
std::vector<test::PageSpec> mixed_pages() {
  test::PageSpec rotated = test::text_page("turned");
  rotated.rotate = 90;
  // The crop box leaves a margin of 36 points at the left and bottom, so the visible page does not
  // begin at the origin.
  rotated.crop = test::Box{36, 36, 576, 756};
  test::PageSpec picture;
  picture.image = true;
  // The image is placed from x 100 to 400 and y 400 to 600. The red rectangle covers x 50 to 450
  // and y 50 to 350 and is drawn with the GS50 graphics state in force.
  picture.content = "q 300 0 0 200 100 400 cm /Im1 Do Q /GS50 gs 1 0 0 rg 50 50 400 300 re f";
  // The order matters: the tests ask for these pages by index, 0 to 3, and expect four of them.
  return {test::text_page("first page"), rotated, picture, test::text_page("small", 200, 100)};
}

std::string pages_json(const std::vector<std::pair<int, int>>& pages) {
  std::string out = "[";
  for (const auto& [page, width] : pages) {
    // The text is longer than "[" only once an entry is in it, so the first gets no comma, and an
    // empty list gives "[]".
    if (out.size() > 1) out += ",";
    out += R"({"pageIndex":)" + std::to_string(page) + R"(,"widthPx":)" + std::to_string(width) + "}";
  }
  return out + "]";
}

class RenderPages : public ::testing::Test {
 protected:
  // Must stay above path: members are initialised in the order they are declared, and path is made
  // from dir.
  test::TempDir dir;
  test::Bridge bridge;
  std::string path = dir.file("mixed.pdf");
  // GoogleTest makes a new fixture for each test, so each has a bridge of its own with this file
  // open as document 1. If the open fails, the ASSERT keeps the test body from running.
  void SetUp() override {
    test::write_file(path, test::make_pdf(mixed_pages()));
    ASSERT_EQ(bridge.call("open_document", R"({"path":")" + path + R"(","password":null})").kind, Reply::Kind::Json);
  }
  Reply batch(const std::string& command, const std::vector<std::pair<int, int>>& pages, int doc = 1) {
    return bridge.call(command, R"({"docId":)" + std::to_string(doc) + R"(,"pages":)" + pages_json(pages) + "}");
  }
};

TEST_F(RenderPages, EachPageAnswersTheBytesOfItsSingleRenderInTheOrderAsked) {
  // Unsorted on purpose of the check: page 2 comes twice at the same width and page 0 at two
  // widths, so sorting the pages or merging repeats would show.
  const std::vector<std::pair<int, int>> asked = {{2, 300}, {0, 612}, {1, 450}, {3, 97}, {0, 120}, {2, 300}};
  for (const char* command : {"render_pages", "render_pages_low"}) {
    Reply r = batch(command, asked);
    ASSERT_EQ(r.kind, Reply::Kind::Json) << command << ": " << error_of(r);
    // Builds the whole expected answer: entry i points to blob i, as in
    // [{"png":{"$qvbytes":0}},{"png":{"$qvbytes":1}}] for two pages.
    std::string expected = "[";
    for (std::size_t i = 0; i < asked.size(); ++i)
      expected += std::string(i ? "," : "") + R"({"png":{"$qvbytes":)" + std::to_string(i) + "}}";
    EXPECT_EQ(r.json, expected + "]") << command;
    ASSERT_EQ(r.blobs.size(), asked.size());
    for (std::size_t i = 0; i < asked.size(); ++i) {
      const auto& [page, width] = asked[i];
      // The single render is the low one for both batch commands, so the two must agree with each
      // other as well.
      Reply single = bridge.call("render_page_low", R"({"docId":1,"pageIndex":)" + std::to_string(page) +
                                                        R"(,"widthPx":)" + std::to_string(width) + "}");
      ASSERT_EQ(single.kind, Reply::Kind::Raw);
      EXPECT_EQ(r.blobs[i], single.raw) << command << " entry " << i << " (page " << page << ")";
    }
  }
}

TEST_F(RenderPages, PixelsMatchMutoolsOwnDrawing) {
  // 72 dpi: mutool's page size in pixels is the page's size in points.
  Reply r = batch("render_pages_low", {{0, 612}, {2, 612}, {3, 200}});
  ASSERT_EQ(r.kind, Reply::Kind::Json) << error_of(r);
  // mutool counts pages from 1, so the indices 0, 2 and 3 asked for above are 1, 3 and 4 here. The
  // two lists must be kept in step.
  const std::vector<int> pages = {1, 3, 4};
  for (std::size_t i = 0; i < pages.size(); ++i) {
    std::string ours = dir.file("ours-" + std::to_string(i) + ".png");
    std::string theirs = dir.file("mutool-" + std::to_string(i) + ".png");
    test::write_file(ours, r.blobs[i]);
    test::Run drawn = test::run({"mutool", "draw", "-q", "-r", "72", "-o", theirs, path, std::to_string(pages[i])});
    ASSERT_EQ(drawn.status, 0) << drawn.out;
    // The AE metric counts the pixels that differ, and "null:" throws the difference image away.
    // An answer of "0" means that not one pixel differs.
    test::Run diff = test::run({"compare", "-metric", "AE", ours, theirs, "null:"});
    EXPECT_EQ(diff.out, "0") << "page " << pages[i];
  }
}

TEST_F(RenderPages, APageThatFailsAnswersItsOwnErrorAndTheOthersStillDraw) {
  // The second entry is one past the last page, the third has no width, and the fourth is too
  // wide. The first and last are good, so drawing has to go on after a failure.
  Reply r = batch("render_pages_low", {{0, 50}, {4, 50}, {1, 0}, {3, 70000}, {3, 50}});
  ASSERT_EQ(r.kind, Reply::Kind::Json) << error_of(r);
  // Each error as the single render words it.
  auto single_error = [&](int page, int width) {
    return error_of(bridge.call("render_page_low", R"({"docId":1,"pageIndex":)" + std::to_string(page) +
                                                       R"(,"widthPx":)" + std::to_string(width) + "}"));
  };
  Json got = Json::parse(r.json);
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[0], Json::parse(R"({"png":{"$qvbytes":0}})"));
  EXPECT_EQ(got[1]["error"], single_error(4, 50));
  // Comparing with the single render alone would pass if both worded it wrongly, so one text is
  // written out.
  EXPECT_EQ(got[1]["error"], "no page 4: page index out of range (the document has 4 pages)");
  EXPECT_EQ(got[2]["error"], single_error(1, 0));
  EXPECT_EQ(got[3]["error"], single_error(3, 70000));
  // The blob number counts drawn pages, not entries: this is entry 4 but only the second PNG,
  // hence 1.
  EXPECT_EQ(got[4], Json::parse(R"({"png":{"$qvbytes":1}})"));
  EXPECT_EQ(r.blobs.size(), 2u);
}

TEST_F(RenderPages, BadCallsAreRefusedWhole) {
  struct Case {
    std::string args, error;
  };
  std::string too_many = "[";
  // 65 entries, one more than a call may ask for.
  for (int i = 0; i < 65; ++i) too_many += std::string(i ? "," : "") + R"({"pageIndex":0,"widthPx":10})";
  too_many += "]";
  // Page 70000 is above 65535, the largest u16, so the arguments cannot be read and the whole call
  // fails. Page 4 in the test above can be read and costs only its own entry.
  const std::vector<Case> cases = {
      {R"({"docId":9,"pages":[{"pageIndex":0,"widthPx":10}]})", "unknown doc_id 9"},
      {R"({"docId":1,"pages":[{"pageIndex":0}]})",
       "invalid args `pages` for command `render_pages_low`: missing field `widthPx`"},
      {R"({"docId":1,"pages":[{"pageIndex":70000,"widthPx":10}]})",
       "invalid args `pages` for command `render_pages_low`: invalid value: integer `70000`, expected u16"},
      {R"({"docId":1,"pages":)" + too_many + "}",
       "invalid args `pages` for command `render_pages_low`: at most 64 pages a call"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(bridge.call("render_pages_low", c.args)), c.error) << c.args;
  // Asking for no pages is not an error.
  EXPECT_EQ(json_of(bridge.call("render_pages_low", R"({"docId":1,"pages":[]})")), "[]");
}

TEST_F(RenderPages, ManyCallsUnderWayAtOnceEachAnswerTheirOwnPagesAndACloseEndsThem) {
  // Enough pages that some are still drawing when the close comes.
  std::vector<test::Pending> sent;
  for (int k = 0; k < 5; ++k) {
    std::vector<std::pair<int, int>> pages;
    // Each width belongs to one entry of one call, since i stays below 10: call 3, entry 5 is 900
    // + 30 + 5 = 935. A page delivered to the wrong call or place therefore shows by its width.
    for (int i = 0; i < 8; ++i) pages.push_back({(k + i) % 4, 900 + 10 * k + i});
    // send returns without waiting for the answer, so the five calls overlap, alternating between
    // the two commands.
    sent.push_back(bridge.send(k % 2 ? "render_pages" : "render_pages_low",
                               R"({"docId":1,"pages":)" + pages_json(pages) + "}"));
  }
  // The first answers are whole and in order.
  Reply first = sent[0].get();
  ASSERT_EQ(first.kind, Reply::Kind::Json) << error_of(first);
  ASSERT_EQ(first.blobs.size(), 8u);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(test::decode_image(first.blobs[i]).width, 900 + i);

  EXPECT_EQ(json_of(bridge.call("close_document", R"({"docId":1})")), "null");
  // Every call still answers: its pages, a page stopped by the close, or the
  // closed document for a call that started after it.
  for (std::size_t k = 1; k < sent.size(); ++k) {
    Reply r = sent[k].get();
    if (r.kind == Reply::Kind::Error) {
      EXPECT_EQ(r.error, "unknown doc_id 1");
      continue;
    }
    ASSERT_EQ(r.kind, Reply::Kind::Json);
    Json got = Json::parse(r.json);
    ASSERT_EQ(got.size(), 8u);
    // Moves only when an entry has a PNG, because stopped pages take no blob. Using i here would
    // read the wrong one after the first stopped page.
    std::size_t blob = 0;
    for (std::size_t i = 0; i < 8; ++i) {
      if (got[i].contains("error")) {
        EXPECT_EQ(got[i]["error"], "render failed: the document was closed");
        continue;
      }
      EXPECT_EQ(test::decode_image(r.blobs.at(blob++)).width, int(900 + 10 * k + i));
    }
  }
  // A call sent after the close finds no document, however the earlier ones ended.
  EXPECT_EQ(error_of(batch("render_pages_low", {{0, 10}})), "unknown doc_id 1");
}

}  // namespace
