// Pages that would hold the engine or fail whole: a render stays within its
// time and memory, and one object that cannot be drawn costs only itself.
#include "engine/documents.h"
#include "engine/engine.h"
#include "support/pdf_builder.h"
#include "support/raw_pdf.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

using namespace qv;
using engine::EngineHandle;
using ::testing::StartsWith;

namespace {

std::string be32(std::uint32_t v) {
  return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

// An embedded JBIG2 stream whose page and generic region are side x side.
std::string jbig2_region(std::uint32_t side) {
  std::string page_info = be32(side) + be32(side) + be32(0) + be32(0) + '\0' + std::string(2, '\0');
  std::string region = be32(side) + be32(side) + be32(0) + be32(0) + '\0';
  region += '\0';                                        // arithmetic coding, template 0
  region += std::string("\x03\xff\xfd\xff\x02\xfe\xfe\xfe", 8);  // adaptive pixels
  region += std::string("\x00\x00\xff\xac", 4);
  auto segment = [](std::uint32_t num, char type, const std::string& data) {
    return be32(num) + type + '\0' + '\1' + be32(std::uint32_t(data.size())) + data;
  };
  return segment(0, 48, page_info) + segment(1, 38, region);
}

// Pages sharing /Im1 and /T3; each page's content is given.
Bytes pages_pdf(const std::vector<std::string>& contents, const std::string& image) {
  std::string kids;
  int n = int(contents.size());
  for (int i = 0; i < n; ++i) kids += std::to_string(6 + 2 * i) + " 0 R ";
  std::vector<std::string> objs = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(n) + " >>",
      image,
      // A Type 3 font whose glyphs draw each other without end.
      "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1 1] /FontMatrix [1 0 0 1 0 0] /FirstChar 97 "
      "/LastChar 98 /Widths [1 1] /Encoding << /Differences [97 /a /b] >> /CharProcs << /a 5 0 R /b 5 0 R >> "
      "/Resources << /Font << /T3 4 0 R >> >> >>",
      test::stream_object("", "1 0 0 0 1 1 d1 BT /T3 1 Tf (ab) Tj ET"),
  };
  for (const std::string& c : contents) {
    objs.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents " +
                   std::to_string(objs.size() + 2) + " 0 R /Resources << /XObject << /Im1 3 0 R >> "
                   "/Font << /T3 4 0 R >> >> >>");
    objs.push_back(test::stream_object("", c));
  }
  return test::raw_pdf(objs, "/Root 1 0 R");
}

// A black square over the page's lower half, drawn after the rest.
const std::string kSquare = "0 g 0 0 100 50 re f";

std::uint8_t pixel(const test::Decoded& img, int x, int y) {
  return img.samples[(std::size_t(y) * img.width + x) * (img.components + (img.alpha ? 1 : 0))];
}

TEST(RenderLimits, OneObjectThatCannotBeDrawnCostsOnlyItself) {
  struct Case {
    const char* name;
    std::string image;
    std::string before;
  };
  const std::string zero_width = test::stream_object(
      "/Type /XObject /Subtype /Image /Width 0 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8", "ab");
  const std::string fine = test::stream_object(
      "/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8", "a");
  const std::vector<Case> cases = {
      {"image of width zero", zero_width, "q 100 0 0 50 0 50 cm /Im1 Do Q"},
      {"Type 3 glyphs that draw each other", fine, "BT /T3 20 Tf 10 60 Td (a) Tj ET"},
  };
  EngineHandle engine = EngineHandle::start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto info = engine.open_document_bytes(pages_pdf({c.before + "\n" + kSquare}, c.image), std::nullopt);
    ASSERT_TRUE(info.ok()) << info.error();
    auto png = engine.render_page(info->doc_id, 0, 100);
    EXPECT_TRUE(png.ok()) << png.error();
    if (!png.ok()) continue;
    test::Decoded img = test::decode_image(*png);
    EXPECT_EQ(pixel(img, 50, 90), 0) << "the square after the bad object is drawn";
    EXPECT_EQ(pixel(img, 50, 10), 255);
  }
}

TEST(RenderLimits, ADecompressionBombFailsTheRenderAndTheRestGoesOn) {
  const std::string bomb = test::stream_object(
      "/Type /XObject /Subtype /Image /Width 1000 /Height 1000 /ImageMask true "
      "/BitsPerComponent 1 /Filter /JBIG2Decode",
      jbig2_region(100000));
  EngineHandle engine = EngineHandle::start();
  auto info = engine.open_document_bytes(pages_pdf({"q 100 0 0 100 0 0 cm /Im1 Do Q", kSquare}, bomb),
                                         std::nullopt);
  ASSERT_TRUE(info.ok()) << info.error();
  auto start = std::chrono::steady_clock::now();
  auto png = engine.render_page(info->doc_id, 0, 100);
  ASSERT_FALSE(png.ok());
  EXPECT_EQ(png.error(), "render failed: the page needs more than 1024 MiB to draw");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  auto next = engine.render_page(info->doc_id, 1, 100);
  ASSERT_TRUE(next.ok()) << next.error();
  EXPECT_EQ(pixel(test::decode_image(*next), 50, 90), 0);
}

TEST(RenderLimits, ARenderPastItsTimeAnswersWhy) {
  std::string busy;
  for (int i = 0; i < 200000; ++i) busy += "0 0 1 1 re f\n";
  EngineHandle engine = EngineHandle::start();
  auto info = engine.open_document_bytes(pages_pdf({busy}, "<< >>"), std::nullopt);
  ASSERT_TRUE(info.ok()) << info.error();
  engine::DocId id = info->doc_id;
  auto drawn = engine.run<int>(engine::Queue::Interactive, [id](engine::EngineThread& e) -> Result<int> {
    engine::RenderLimits limits;
    limits.time = std::chrono::milliseconds(1);
    auto image = engine::render_page_image(e, id, 0, 200, false, limits);
    if (!image) return Error{image.error()};
    return 0;
  });
  ASSERT_FALSE(drawn.ok());
  EXPECT_EQ(drawn.error(), "render failed: the page took longer than 1 ms to draw");
  // The usual budget draws it.
  EXPECT_TRUE(engine.render_page(id, 0, 200).ok());
}

TEST(RenderLimits, ClosingADocumentStopsOnlyItsRenders) {
  engine::RenderBudget mine(7, {});
  engine::RenderBudget other(8, {});
  engine::abandon_renders(7);
  EXPECT_TRUE(mine.cookie()->abort);
  EXPECT_EQ(mine.stopped(), "the document was closed");
  EXPECT_FALSE(other.cookie()->abort);
  EXPECT_EQ(other.stopped(), "");
  // One that starts before the close is done stops too; later ones run.
  EXPECT_TRUE(engine::RenderBudget(7, {}).cookie()->abort);
  engine::end_abandon(7);
  EXPECT_FALSE(engine::RenderBudget(7, {}).cookie()->abort);
}

}  // namespace
