// Pages drawn band by band straight into their PNG: the bytes and pixels of
// the whole page drawn at once, at sizes that cut text, images, shadings and
// strokes across many band edges.
#include "engine/documents.h"
#include "engine/engine.h"
#include "engine/page_bands.h"
#include "support/pdf_builder.h"
#include "support/raw_pdf.h"
#include "support/run.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace qv;
using engine::EngineHandle;

namespace {

// Builds a PDF whose pages each hold one kind of content, the last holding them all, and checks
// that a page drawn in bands gives the bytes of the page drawn whole. The kinds become page
// objects in kinds_pdf, the PageBands fixture writes and opens the result, and draw_both makes
// both PNGs from the open document. The finished files also go to Python and mutool, so that a
// mistake shared by both ways of drawing can still show. The BandEnds test skips the engine and
// asks band_ends directly where it cuts.
std::string hex_image(int w, int h, int seed) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) {
        // The mask keeps the value to one byte, so both digit lookups stay inside the table. With
        // seed 3, x 1, y 0 and c 0 the sum is 37 + 3 = 40, written as 28.
        unsigned v = unsigned((x * (37 + c * 11) + y * (53 - c * 7) + (x ^ y) * seed) & 0xff);
        out += digits[v >> 4];
        out += digits[v & 15];
      }
  return out + ">";
}

// Writes the high byte first, the order in which a mesh stream is read: 3000 becomes 0bb8. The
// mask holds the output to four digits, which fit the buffer.
std::string hex16(unsigned v) {
  char b[8];
  std::snprintf(b, sizeof b, "%04x", v & 0xffff);
  return b;
}

// A free-form triangle mesh (shading type 4): flag, x, y (16 bits), RGB.
std::string mesh_data() {
  // Coordinates are raw 16-bit values that the shading's Decode array spreads over the page: x
  // 3000 of 65535 lands about 28 points in, and 65535 on the right edge at 612.
  struct V {
    unsigned x, y, r, g, b;
  } vs[] = {{3000, 9000, 255, 0, 0}, {60000, 20000, 0, 255, 0}, {20000, 62000, 0, 0, 255},
            {0, 0, 255, 255, 0},     {65535, 1000, 0, 255, 255}, {30000, 30000, 255, 0, 255}};
  std::string out;
  char b[8];
  for (const V& v : vs) {
    // Flag 00 starts a new triangle, so the six vertices make two separate ones. The field widths
    // must match the BitsPer entries that kinds_pdf gives the mesh.
    out += "00" + hex16(v.x) + hex16(v.y);
    for (unsigned c : {v.r, v.g, v.b}) {
      std::snprintf(b, sizeof b, "%02x", c);
      out += b;
    }
  }
  return out + ">";
}

// Pages of one kind of content each (and one of them all), most of it
// crossing many band edges.
std::vector<std::string> kinds_of_content() {
  std::string text;
  for (int i = 0; i < 40; ++i) {
    float size = 5.5f + float(i % 9) * 4.3f;
    float y = 790.f - float(i) * 19.37f;
    text += "BT /F1 " + std::to_string(size) + " Tf " + std::to_string(11.3f + float(i % 5) * 7.1f) + " " +
            std::to_string(y) + " Td (Band edges cut glyphs " + std::to_string(i) + " AVWgjpqy) Tj ET\n";
  }
  // The text must stay first, since the BandEnds test takes it by index. The other kinds save and
  // restore the graphics state, so a colour, clip or blend mode does not reach the next kind when
  // they are joined.
  std::vector<std::string> pages = {
      text,
      "q 1 0 0 RG 0 w 0 400.37 m 612 401.9 l S Q",
      "q 0 0 1 RG 0.01 w 10 10 m 600 780 l S Q",
      "q 0 0.5 0 RG 9 w 1 J 30 30 m 580 760 l S Q",
      "q 0 0.5 0 RG 3 w [7 5] 2 d 600 20 m 20 770 l S Q",
      "q 0.6 0.1 0.5 RG 2.5 w 50 100 m 200 900 400 -100 560 700 c S Q",
      "q 0.2 0.4 0.9 rg 50 100 m 200 900 400 -100 560 700 c h f Q",
      "q 400 0 0 300 100.4 240.6 cm /Big Do Q",
      "q 90 40 -40 90 470 500 cm /Fine Do Q",
      "q 20 520 180 200 re W n /Axial sh Q",
      "q 300 40 290 160 re W n /Radial sh Q",
      "q /Mesh sh Q",
      "q /Multiply gs 0 0.3 1 rg 120 150 350 480 re f 1 0.8 0 rg 250 60 300 250 re f Q",
      "q /GS50 gs 0.1 0.8 0.2 rg 0 333.3 612 77.7 re f Q",
      "q 0 0 0 RG 0.4 w 72 60 m 540 60 l S 3 w 100.3 50.2 m 100.3 700.7 l 400.6 700.7 l S Q",
      "q 100 100 300.5 500.5 re W n 0.3 g 0 0 612 792 re f Q",
      "q 0 0.2 0.4 rg BT /F1 300 Tf 20 300 Td (Qg) Tj ET Q",
  };
  std::string all;
  // The newline keeps a closing Q apart from the q after it; run together they would read as one
  // unknown operator.
  for (const std::string& p : pages) all += p + "\n";
  pages.push_back(all);
  return pages;
}

// Objects are numbered by their place in objs, from 1. Eight shared ones come first, then each
// page followed by its content: pages get 9, 11, 13 and contents 10, 12, 14. Another shared object
// would have to move first_page too.
Bytes kinds_pdf(const std::vector<std::string>& contents) {
  const std::string resources =
      " /Resources << /Font << /F1 3 0 R >> /XObject << /Big 4 0 R /Fine 5 0 R >> "
      "/Shading << /Axial 6 0 R /Radial 7 0 R /Mesh 8 0 R >> "
      "/ExtGState << /GS50 << /ca 0.5 >> /Multiply << /BM /Multiply /ca 0.8 >> >> >>";
  std::string kids;
  const int first_page = 9;
  for (std::size_t i = 0; i < contents.size(); ++i) kids += std::to_string(first_page + 2 * i) + " 0 R ";
  std::vector<std::string> objs = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(contents.size()) + " >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
      test::stream_object("/Type /XObject /Subtype /Image /Width 40 /Height 30 /ColorSpace /DeviceRGB "
                          "/BitsPerComponent 8 /Interpolate true /Filter /ASCIIHexDecode",
                          hex_image(40, 30, 3)),
      test::stream_object("/Type /XObject /Subtype /Image /Width 300 /Height 200 /ColorSpace /DeviceRGB "
                          "/BitsPerComponent 8 /Filter /ASCIIHexDecode",
                          hex_image(300, 200, 5)),
      "<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [20 520 200 720] /Extend [true true] "
      "/Function << /FunctionType 2 /Domain [0 1] /C0 [1 0.2 0] /C1 [0 0.3 1] /N 1.3 >> >>",
      "<< /ShadingType 3 /ColorSpace /DeviceRGB /Coords [445 120 5 460 110 90] /Extend [false true] "
      "/Function << /FunctionType 2 /Domain [0 1] /C0 [1 1 0] /C1 [0.2 0 0.4] /N 1 >> >>",
      test::stream_object("/ShadingType 4 /ColorSpace /DeviceRGB /BitsPerCoordinate 16 "
                          "/BitsPerComponent 8 /BitsPerFlag 8 /Decode [0 612 0 792 0 1 0 1 0 1] "
                          "/Filter /ASCIIHexDecode",
                          mesh_data()),
  };
  for (const std::string& c : contents) {
    // The size is read before the push. At the first page it is 8, so the page becomes object 9
    // and 8 + 2 names the content stream pushed next, object 10.
    objs.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " +
                   std::to_string(objs.size() + 2) + " 0 R" + resources + " >>");
    objs.push_back(test::stream_object("", "q 0.95 0.97 1 rg 0 0 612 792 re f Q\n" + c));
  }
  return test::raw_pdf(objs, "/Root 1 0 R");
}

// Chunk lengths, CRCs and the zlib stream of IDAT, read by Python's zlib.
const char* kCheckPng = R"(
import sys, struct, zlib
for path in sys.argv[1:]:
    data = open(path, 'rb').read()
    assert data[:8] == b'\x89PNG\r\n\x1a\n', path + ': signature'
    pos, idat, kinds = 8, b'', []
    while pos < len(data):
        n, kind = struct.unpack('>I4s', data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + n]
        crc, = struct.unpack('>I', data[pos + 8 + n:pos + 12 + n])
        assert zlib.crc32(kind + body) == crc, path + ': crc of ' + kind.decode()
        kinds.append(kind.decode())
        if kind == b'IDAT':
            idat += body
        pos += 12 + n
    w, h, depth, colour = struct.unpack('>IIBB', data[16:26])
    raw = zlib.decompress(idat)
    n = {0: 1, 2: 3, 6: 4}[colour]
    assert len(raw) == h * (1 + w * n), path + ': scanlines'
    assert kinds[0] == 'IHDR' and kinds[-1] == 'IEND', kinds
)";

// Each test gets its own engine, directory and file. dir must stay declared before path, whose
// initializer uses it.
class PageBands : public ::testing::Test {
 protected:
  EngineHandle engine = EngineHandle::start();
  test::TempDir dir;
  std::string path = dir.file("busy.pdf");
  engine::DocId id = 0;

  void SetUp() override {
    test::write_file(path, kinds_pdf(kinds_of_content()));
    auto info = engine.open(path, std::nullopt);
    ASSERT_TRUE(info.ok()) << info.error();
    id = info->doc_id;
  }

  // The page drawn in bands, and drawn whole on the engine thread.
  struct Drawn {
    Bytes bands, whole;
  };
  // Both drawings run in one engine task from the same document, page, width and colour mode, and
  // the first step that fails ends the task with its error.
  Result<Drawn> draw_both(std::uint16_t page, std::uint32_t width, bool gray) {
    // A by-value lambda that named id would capture the fixture's pointer; the local copy lets it
    // carry the number itself.
    engine::DocId doc = id;
    return engine.run<Drawn>(engine::Queue::Interactive, [=](engine::EngineThread& e) -> Result<Drawn> {
      auto rec = engine::record_page(e, doc, page, width, gray);
      if (!rec) return Error{rec.error()};
      // A null recording arrives as a success, so it needs its own check before it is used.
      if (!*rec) return Error{"the page was not recorded"};
      auto bands = (*rec)->draw_png();
      if (!bands) return Error{bands.error()};
      auto image = engine::render_page_image(e, doc, page, width, gray);
      if (!image) return Error{image.error()};
      auto whole = engine::encode_page(*image);
      if (!whole) return Error{whole.error()};
      return Drawn{std::move(bands).value(), std::move(whole).value()};
    });
  }
};

TEST_F(PageBands, MatchTheWholePageByteForByteAtEverySize) {
  struct Case {
    std::uint32_t width;
    bool gray;
  };
  // Every kind at 150 dpi and in grey; the page of them all also at 300 dpi,
  // at an odd width and in one band.
  const std::vector<Case> each = {{1275, false}, {613, true}};
  const std::vector<Case> all = {{1275, false}, {2550, false}, {999, false}, {50, false}, {1700, true}};
  const std::size_t pages = kinds_of_content().size();
  std::vector<std::string> files;
  for (std::uint16_t page = 0; page < pages; ++page)
    for (const Case& c : page + 1 == pages ? all : each) {
      SCOPED_TRACE(testing::Message() << "page " << page << ": " << kinds_of_content()[page].substr(0, 40) << " at "
                                      << c.width << (c.gray ? " grey" : " colour"));
      auto drawn = draw_both(page, c.width, c.gray);
      ASSERT_TRUE(drawn.ok()) << drawn.error();
      EXPECT_TRUE(drawn->bands == drawn->whole);
      // The count is read before the push, so names run from bands-0.png and no file overwrites
      // one that Python has still to read.
      files.push_back(dir.file("bands-" + std::to_string(files.size()) + ".png"));
      test::write_file(files.back(), drawn->bands);
    }
  // Each is a standard PNG to an independent reader.
  files.insert(files.begin(), {"python3", "-c", kCheckPng});
  // One Python process reads the files in turn; the first failed assertion ends it with a nonzero
  // status and its message becomes the failure text.
  test::Run checked = test::run(files);
  EXPECT_EQ(checked.status, 0) << checked.out;
}

TEST_F(PageBands, PixelsAreMutoolsOwnDrawing) {
  const std::uint16_t all = std::uint16_t(kinds_of_content().size() - 1);
  for (int dpi : {150, 300}) {
    SCOPED_TRACE(testing::Message() << dpi << " dpi");
    // 612 x 792 points come to 1275 x 1650 pixels at 150 dpi and 2550 x 3300 at 300, so the
    // integer divisions lose nothing.
    auto drawn = draw_both(all, std::uint32_t(612 * dpi / 72), false);
    ASSERT_TRUE(drawn.ok()) << drawn.error();
    test::Decoded d = test::decode_image(drawn->bands);
    EXPECT_EQ(d.width, 612 * dpi / 72);
    EXPECT_EQ(d.height, 792 * dpi / 72);
    std::string ours = dir.file("ours.png"), theirs = dir.file("mutool.png");
    test::write_file(ours, drawn->bands);
    test::Run made = test::run({"mutool", "draw", "-q", "-r", std::to_string(dpi), "-o", theirs, path,
                                std::to_string(all + 1)});
    ASSERT_EQ(made.status, 0) << made.out;
    // The AE metric of ImageMagick's compare is the number of differing pixels, and null: discards
    // the difference image. One pixel off fails the test.
    test::Run diff = test::run({"compare", "-metric", "AE", ours, theirs, "null:"});
    EXPECT_EQ(diff.out, "0");
  }
}

// Where band_ends cuts a 612 x 792 pt page of the given content drawn 2550
// pixels wide (3300 rows) in bands of about 100 rows.
std::vector<int> ends_for(const std::string& content) {
  mu::Context ctx = mu::Context::clone_for_thread();
  // Declared before the document, so that the bytes outlive the document opened on them.
  Bytes pdf = kinds_pdf({content});
  mu::Document doc = mu::open_pdf_memory(ctx.get(), pdf.data(), pdf.size());
  fz_context* c = ctx.get();
  pdf_document* d = doc.get();
  fz_display_list* list = mu::call(c, [&] { return fz_new_display_list_from_page_number(c, &d->super, 0); });
  // About 4.167 pixels to a point; 792 points at this scale are the 3300 rows passed to band_ends.
  const float scale = 2550.f / 612.f;
  std::vector<int> ends = engine::band_ends(c, list, fz_scale(scale, scale), 3300, 100);
  fz_drop_display_list(c, list);
  return ends;
}

TEST(BandEnds, CutOnlyWhereNothingThatWouldMoveCrosses) {
  // Text and axis-aligned fills are cut near every 100 rows.
  std::vector<int> text = ends_for(kinds_of_content()[0]);
  // Bands of at most 100 rows need at least 33 ends for 3300 rows. The ASSERT also keeps back()
  // from an empty vector.
  ASSERT_GE(text.size(), 30u);
  EXPECT_EQ(text.back(), 3300);
  for (std::size_t i = 0; i < text.size(); ++i) {
    int from = i ? text[i - 1] : 0;
    EXPECT_GT(text[i] - from, 50) << i;
    EXPECT_LE(text[i] - from, 100) << i;
  }
  // A curve from y 100 to 500 pt (rows 1217 to 2883) is never cut; the
  // rows above and below it are.
  std::vector<int> curve = ends_for("q 0.2 0.4 0.9 rg 50 300 m 150 500 300 100 560 400 c h f Q");
  // The rows come from the control points: (792 - 500) x 4.167 is 1217 and (792 - 100) x 4.167 is
  // 2883. The count is checked first because a page left as one band would pass the loop below
  // with its single end, 3300.
  ASSERT_GT(curve.size(), 12u);
  for (int end : curve) EXPECT_FALSE(end > 1217 && end < 2883) << end;
  // A line corner to corner leaves no place to cut: the page is one band.
  EXPECT_EQ(ends_for("q 0 0 1 RG 0.01 w 0 0 m 612 792 l S Q"), std::vector<int>{3300});
}

// Only the abandon mark is set and the document stays open, which is why the same recording can be
// drawn once the mark is lifted.
TEST_F(PageBands, AClosedDocumentStopsTheDrawing) {
  auto rec = engine.run<std::shared_ptr<engine::PageRecording>>(
      engine::Queue::Interactive,
      [doc = id](engine::EngineThread& e) { return engine::record_page(e, doc, 0, 2550, false); });
  ASSERT_TRUE(rec.ok()) << rec.error();
  ASSERT_TRUE(*rec);
  engine::abandon_renders(id);
  auto png = (*rec)->draw_png();
  // Lifted before the assertions, since a failed ASSERT returns at once and would leave the mark
  // set.
  engine::end_abandon(id);
  ASSERT_FALSE(png.ok());
  EXPECT_EQ(png.error(), "render failed: the document was closed");
  EXPECT_TRUE((*rec)->draw_png().ok());
}

}  // namespace
