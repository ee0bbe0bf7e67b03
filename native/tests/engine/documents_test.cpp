// Open, reload, close and render through the engine, on PDFs the tests make.
#include "engine/engine.h"
#include "engine/engine_thread.h"
#include "engine/page_tree.h"
#include "engine/mupdf.h"
#include "support/pdf_builder.h"
#include "support/raw_pdf.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <filesystem>
#include <functional>
#include <string>
#include <future>
#include <thread>
#include <vector>

using namespace qv;
using engine::EngineHandle;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

// Drives an engine through opening, reloading, closing and rendering, on PDFs built in memory. The
// fixture starts a new engine and a temporary directory for each test, so ids begin at 1 and no
// test sees another's documents. The two helpers record a failure and hand back an empty value,
// since they return something and so can't use ASSERT; the test then runs on. Rendered pages come
// back as PNG bytes, which are decoded and held against known sizes or against mupdf_drawing,
// which draws the same PDF without the engine.
class Documents : public ::testing::Test {
 protected:
  EngineHandle engine = EngineHandle::start();
  test::TempDir dir;

  engine::DocInfo open_bytes(const Bytes& b) {
    auto info = engine.open_document_bytes(b, std::nullopt);
    EXPECT_TRUE(info.ok()) << (info.ok() ? "" : info.error());
    return info.ok() ? info.value() : engine::DocInfo{};
  }

  test::Decoded render(engine::DocId id, std::uint16_t page, std::uint32_t width) {
    auto png = engine.render_page(id, page, width);
    EXPECT_TRUE(png.ok()) << (png.ok() ? "" : png.error());
    return png.ok() ? test::decode_image(*png) : test::Decoded{};
  }
};

// Built on first use and shared by the tests that follow in the process. It has two pages, so 0
// and 1 are its valid indexes and 2 is the first missing one.
const Bytes& hello_pdf() {
  static Bytes b = test::make_pdf({test::text_page("Hello"), test::text_page("World")});
  return b;
}

// The third successful open gets 3: the two failed opens used up no number, the reload kept 1, and
// closing 1 did not free it for the next document.
TEST_F(Documents, IdsCountFromOneAndAreNeverReused) {
  EXPECT_EQ(open_bytes(hello_pdf()).doc_id, 1u);
  EXPECT_EQ(open_bytes(hello_pdf()).doc_id, 2u);
  // A failed open takes no id.
  EXPECT_FALSE(engine.open_document_bytes(Bytes{'x'}, std::nullopt).ok());
  EXPECT_FALSE(engine.open(dir.file("missing.pdf"), std::nullopt).ok());
  auto reloaded = engine.reload(1, hello_pdf());
  ASSERT_TRUE(reloaded.ok());
  EXPECT_EQ(reloaded->doc_id, 1u);
  ASSERT_TRUE(engine.close(1).ok());
  EXPECT_EQ(open_bytes(hello_pdf()).doc_id, 3u);
}

// Sizes are those of the page as shown. A quarter turn swaps 612 x 792 into 792 x 612, and a crop
// box from (100, 100) to (400, 300) leaves 300 x 200. The entries follow page order.
TEST_F(Documents, DocInfoReportsDisplayedSizes) {
  test::PageSpec rotated = test::text_page("R");
  rotated.rotate = 90;
  test::PageSpec cropped = test::text_page("C");
  cropped.crop = test::Box{100, 100, 400, 300};
  test::PageSpec a4 = test::text_page("A4", 595, 842);
  auto info = open_bytes(test::make_pdf({test::text_page("L"), rotated, cropped, a4}));
  EXPECT_EQ(info.page_count, 4);
  ASSERT_EQ(info.page_sizes.size(), 4u);
  EXPECT_EQ(info.page_sizes[0], (engine::PageSize{612, 792}));
  EXPECT_EQ(info.page_sizes[1], (engine::PageSize{792, 612}));
  EXPECT_EQ(info.page_sizes[2], (engine::PageSize{300, 200}));
  EXPECT_EQ(info.page_sizes[3], (engine::PageSize{595, 842}));
}

TEST_F(Documents, OpensFromPathAndRendersAtRequestedWidth) {
  std::string path = dir.file("hello.pdf");
  test::write_file(path, hello_pdf());
  auto info = engine.open(path, std::nullopt);
  ASSERT_TRUE(info.ok()) << info.error();
  EXPECT_EQ(info->page_count, 2);
  // The caller picks the width and the height follows from the page: 1000 x 792 / 612 = 1294.1,
  // rounded to 1294.
  auto img = render(info->doc_id, 0, 1000);
  EXPECT_EQ(img.width, 1000);
  EXPECT_EQ(img.height, 1294);
  EXPECT_EQ(img.stored_components, 1);  // black text on white is written as grey
  EXPECT_FALSE(img.alpha);                // an opaque page has no alpha
  // The text is drawn near the top-left: some dark pixels there, none at the bottom.
  auto dark_in = [&](int y0, int y1) {
    int n = img.components;
    for (int y = y0; y < y1; ++y)
      for (int x = 0; x < img.width; ++x)
        if (img.samples[(std::size_t(y) * img.width + x) * n] < 128) return true;
    return false;
  };
  EXPECT_TRUE(dark_in(80, 180));
  EXPECT_FALSE(dark_in(600, 1294));
}

// MuPDF's own drawing of a page over white at the engine's size: RGB rows.
std::vector<std::uint8_t> mupdf_drawing(const Bytes& pdf, int page, int width, int& height) {
  // MuPDF contexts must not be used by two threads at once, so this drawing has a context of its
  // own, apart from the engine's.
  mu::Context context = mu::Context::clone_for_thread();
  fz_context* ctx = context.get();
  mu::Document doc = mu::open_pdf_memory(ctx, pdf.data(), pdf.size());
  pdf_document* d = doc.get();
  mu::Page p(ctx, mu::call(ctx, [&] { return pdf_load_page(ctx, d, page); }));
  pdf_page* pp = p.get();
  fz_rect b = mu::call(ctx, [&] { return pdf_bound_page(ctx, pp); });
  float pw = b.x1 - b.x0, ph = b.y1 - b.y0;
  // Rounds to the nearest row: a 300 x 500 page drawn 200 wide gives 333.3, so 333 rows. The tests
  // expect the engine to arrive at the same number.
  height = int(std::lround(double(width) * ph / pw));
  int h = height;
  mu::Pixmap pix(ctx, mu::call(ctx, [&] {
    return fz_new_pixmap(ctx, fz_device_rgb(ctx), width, h, nullptr, 0);
  }));
  fz_pixmap* px = pix.get();
  // The translation applies first and moves the page's corner to the origin, then the scale
  // stretches it. The vertical scale is taken from the rounded height, not from the width: at 333
  // rows for 500 points it is 0.666 against 0.6667 across, so the page fills the pixmap exactly.
  fz_matrix ctm = fz_pre_translate(fz_scale(float(width) / pw, float(h) / ph), -b.x0, -b.y0);
  mu::call(ctx, [&] {
    // A new pixmap's samples are not initialised, and the page paints just its own marks, so the
    // white paper has to be laid down first.
    fz_clear_pixmap_with_value(ctx, px, 255);
    fz_device* dev = fz_new_draw_device(ctx, ctm, px);
    pdf_run_page(ctx, pp, dev, fz_identity, nullptr);
    // Closing flushes what the device still holds. Dropping it does not do that, so the close must
    // come first and both must come before the samples are read.
    fz_close_device(ctx, dev);
    fz_drop_device(ctx, dev);
  });
  // Copies the rows out, because the pixmap is released when this function returns.
  return std::vector<std::uint8_t>(px->samples, px->samples + std::size_t(px->stride) * h);
}

// Eight requests over three pages of two sizes, with pages repeated at different widths, so a
// result handed to the wrong caller would differ in size or in pixels. Width 1 is the smallest
// case: 792 / 612 rounds to a single row.
TEST_F(Documents, PagesRenderedAtOnceMatchMuPdfsOwnDrawing) {
  // Callers on several threads at once, the document closed while the last
  // pages may still be encoding: each caller gets its own page, pixel for pixel.
  Bytes pdf = test::make_pdf(
      {test::text_page("One"), test::text_page("Two", 300, 500), test::text_page("Three")});
  auto info = open_bytes(pdf);
  struct Ask {
    std::uint16_t page;
    int width;
  } asks[] = {{0, 200}, {1, 333}, {2, 517}, {0, 91}, {1, 1000}, {2, 64}, {0, 1}, {1, 777}};
  // Filled to full size with an error before the threads start. The vector never grows while they
  // run and each thread writes its own slot, so no lock is needed, and a slot left unwritten would
  // fail the check below.
  std::vector<Result<Bytes>> got(std::size(asks), Error{"not asked"});
  std::vector<std::thread> callers;
  // The index is captured by value, as the loop goes on changing it while the threads run.
  for (std::size_t i = 0; i < std::size(asks); ++i)
    callers.emplace_back([&, i] {
      got[i] = engine.render_page(info.doc_id, asks[i].page, std::uint32_t(asks[i].width));
    });
  for (auto& t : callers) t.join();
  ASSERT_TRUE(engine.close(info.doc_id).ok());
  for (std::size_t i = 0; i < std::size(asks); ++i) {
    SCOPED_TRACE(testing::Message() << "page " << asks[i].page << " at " << asks[i].width);
    ASSERT_TRUE(got[i].ok()) << got[i].error();
    test::Decoded img = test::decode_image(*got[i]);
    int height = 0;
    // Drawn from the PDF bytes the test still holds, so it doesn't matter that the engine's
    // document is closed by now.
    std::vector<std::uint8_t> expect = mupdf_drawing(pdf, asks[i].page, asks[i].width, height);
    EXPECT_EQ(img.width, asks[i].width);
    EXPECT_EQ(img.height, height);
    EXPECT_FALSE(img.alpha);
    EXPECT_TRUE(img.samples == expect);
  }
}

// A document of 32 pages or more has its page 1 read on a copy while the
// engine reads its page tree, and the first render of page 1 drawn there.
// That render is the engine's own page 1, however the document was opened,
// whatever its tree, and whatever changed it before that render.
TEST_F(Documents, TheFirstRenderAfterAnOpenIsTheEnginesOwnPageOne) {
  // Forty pages put the document over the 32-page mark. Page 1 alone is 300 x 500, so at 200
  // pixels wide it is 333 high where any other page would be 259: a mix-up of pages shows in the
  // height.
  std::vector<test::PageSpec> specs;
  for (int i = 1; i <= 40; ++i)
    specs.push_back(i == 1 ? test::text_page("First", 300, 500) : test::text_page("Page " + std::to_string(i)));
  const Bytes plain = test::make_pdf(specs);
  const Bytes locked = test::make_pdf(specs, {test::Encrypt::Aes256, "user", "owner"});
  // A first kid that is no page, which MuPDF's own lookup would take for page 1.
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", ""};
  std::string kids = "43 0 R ";
  const std::string font = "/Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>";
  for (int i = 0; i < 40; ++i) {
    kids += std::to_string(i + 3) + " 0 R ";
    objects.push_back("<< /Type /Page /Parent 2 0 R /Contents 44 0 R " + font +
                      (i == 0 ? " /MediaBox [0 0 300 500] >>" : " /MediaBox [0 0 612 792] >>"));
  }
  // The list has 41 kids, but the count is 40, as the annotation in front is not a page.
  objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count 40 >>";
  objects.push_back("<< /Type /Annot /Subtype /Text /Rect [0 0 10 10] >>");
  objects.push_back(test::stream_object("", "BT /F1 24 Tf 20 100 Td (Hello) Tj ET"));
  const Bytes odd_kid = test::raw_pdf(objects, "/Root 1 0 R");

  const std::string path = dir.file("forty.pdf");
  test::write_file(path, plain);
  // Changes the open document itself, on the engine's thread and behind the render calls, so the
  // page differs from what the file on disk says. The id must be open, since the result of find is
  // used directly. The returned 0 carries no meaning.
  auto turn_first_page = [&](engine::DocId id) {
    auto turned = engine.run<int>(engine::Queue::Interactive, [id](engine::EngineThread& e) -> Result<int> {
      fz_context* ctx = e.ctx();
      pdf_document* doc = e.find(id)->pdf();
      mu::call(ctx, [&] { pdf_dict_put_int(ctx, engine::settled_page(ctx, doc, 0), PDF_NAME(Rotate), 90); });
      return 0;
    });
    // ASSERT in a lambda leaves the lambda alone; the test would carry on with the page unturned
    // and then fail on the height.
    ASSERT_TRUE(turned.ok()) << turned.error();
  };
  // The turned page has no reference drawing, as the file's own page 1 is upright. Its height
  // tells instead: the 300 x 500 page becomes 500 x 300, and 200 x 300 / 500 = 120. The locked
  // file is compared with the plain one, whose pages have the same content.
  struct Case {
    const char* name;
    std::function<Result<engine::DocInfo>()> open;
    bool turn = false;         // page 1 turned between the open and the first render
    int height = 333;          // of page 1 drawn 200 pixels wide
    const Bytes* drawn = nullptr;  // MuPDF draws page 1 of these as the engine does
  } cases[] = {
      {"by path", [&] { return engine.open(path, std::nullopt); }, false, 333, &plain},
      {"from bytes", [&] { return engine.open_document_bytes(plain, std::nullopt); }, false, 333, &plain},
      {"with its password", [&] { return engine.open_document_bytes(locked, "user"); }, false, 333, &plain},
      {"turned before its first render", [&] { return engine.open(path, std::nullopt); }, true, 120},
      {"whose first kid is no page", [&] { return engine.open_document_bytes(odd_kid, std::nullopt); }, false, 333},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto info = c.open();
    ASSERT_TRUE(info.ok()) << info.error();
    ASSERT_EQ(info->page_count, 40);
    if (c.turn) turn_first_page(info->doc_id);
    // Rendered twice at one size, so that the first drawing can be compared with a later one of
    // the same page. This check also covers the cases with no reference drawing.
    test::Decoded first = render(info->doc_id, 0, 200);
    test::Decoded again = render(info->doc_id, 0, 200);
    EXPECT_EQ(first.width, 200);
    EXPECT_EQ(first.height, c.height);
    EXPECT_TRUE(first.samples == again.samples);
    if (c.drawn) {
      int height = 0;
      EXPECT_TRUE(first.samples == mupdf_drawing(*c.drawn, 0, 200, height));
    }
    ASSERT_TRUE(engine.close(info->doc_id).ok());
  }
  // Closed while its copy may still be reading page 1.
  auto gone = engine.open(path, std::nullopt);
  ASSERT_TRUE(gone.ok()) << gone.error();
  ASSERT_TRUE(engine.close(gone->doc_id).ok());
  EXPECT_EQ(engine.render_page(gone->doc_id, 0, 200).error(), "unknown doc_id " + std::to_string(gone->doc_id));
}

TEST_F(Documents, GreyPagesAreWrittenGreyWithTheColourDrawingsPixels) {
  // Pages whose grey comes in each way, and colour pages: every render has
  // MuPDF's colour drawing's pixels, and only the grey ones are stored grey.
  const std::string text = " BT /F1 24 Tf 72 500 Td (Grey text) Tj ET";
  // stored is the number of components expected in the PNG: 1 for grey, 3 for colour, and 0 where
  // the test leaves it unchecked. The pixels are compared in all cases.
  struct Case {
    const char* name;
    std::string content;
    bool image;
    int stored;
  };
  const std::vector<Case> cases = {
      {"DeviceGray fills, strokes and text", "0.3 g 72 600 200 100 re f 0.6 G 3 w 72 450 m 500 480 l S" + text, false, 1},
      {"DeviceGray under half-transparent grey", "0.8 g 72 600 200 100 re f /GS50 gs 0.2 g 50 50 300 620 re f" + text, false,
       1},
      {"a grey image, scaled up", "q 300 0 0 200 100 400 cm BI /W 2 /H 2 /CS /G /BPC 8 /F /AHx ID 0080C0FF> EI Q" + text,
       false, 1},
      {"RGB black and white, as office suites write text", "1 1 1 rg 0 0 612 792 re f 0 0 0 rg 0 0 0 RG 72 600 200 100 re f"
       " 2 w 72 450 m 500 480 l S" + text, false, 1},
      {"RGB with equal parts", "0.5 0.5 0.5 rg 72 600 200 100 re f 0.25 0.25 0.25 RG 4 w 72 400 m 400 450 l S" + text,
       false, 1},
      {"CMYK black", "0 0 0 0.5 k 72 600 200 100 re f" + text, false, 0},
      {"a colour fill", "1 0 0 rg 72 600 200 100 re f" + text, false, 3},
      {"DeviceGray beside a colour image", "q 300 0 0 200 100 400 cm /Im1 Do Q" + text, true, 3},
  };
  // One page per case in the same order, so a case's index is also its page index.
  std::vector<test::PageSpec> pages;
  for (const Case& c : cases) {
    test::PageSpec spec;
    spec.content = c.content;
    spec.image = c.image;
    pages.push_back(spec);
  }
  Bytes pdf = test::make_pdf(pages);
  auto info = open_bytes(pdf);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    for (int width : {123, 612}) {
      auto png = engine.render_page(info.doc_id, std::uint16_t(i), std::uint32_t(width));
      ASSERT_TRUE(png.ok()) << png.error();
      test::Decoded img = test::decode_image(*png);
      int height = 0;
      std::vector<std::uint8_t> expect = mupdf_drawing(pdf, int(i), width, height);
      ASSERT_EQ(img.height, height);
      // The reference is RGB, so the decoded samples must have three components a pixel even where
      // the PNG stores one. That lets grey and colour pages go through the same comparison.
      EXPECT_TRUE(img.samples == expect) << "at " << width;
      if (cases[i].stored) {
        EXPECT_EQ(img.stored_components, cases[i].stored) << "at " << width;
      }
    }
  }
}

// Turned by 90 degrees, the page is 792 wide and 612 high, and 1000 x 612 / 792 = 772.7 rounds to
// 773.
TEST_F(Documents, RotatedPageRendersWithSwappedAspect) {
  test::PageSpec rotated = test::text_page("R");
  rotated.rotate = 90;
  auto info = open_bytes(test::make_pdf({rotated}));
  auto img = render(info.doc_id, 0, 1000);
  EXPECT_EQ(img.width, 1000);
  EXPECT_EQ(img.height, 773);
}

TEST_F(Documents, EmptyPageRendersOpaqueWhite) {
  auto info = open_bytes(test::make_pdf({test::PageSpec{}}));
  auto img = render(info.doc_id, 0, 200);
  // Must stop the test on failure: a failed render gives no samples, and the loop over them would
  // then pass without checking anything.
  ASSERT_EQ(img.width, 200);
  for (std::uint8_t v : img.samples) ASSERT_EQ(v, 255);
}

// Page numbers in these errors are the zero-based index as it was passed in: page 2 of a two-page
// document is the first that doesn't exist. The width 4000000000 fits the unsigned parameter but
// not a signed 32-bit int. Only the start of the message is fixed here; the text after the colon
// is left open.
TEST_F(Documents, RenderErrors) {
  auto info = open_bytes(hello_pdf());
  struct Case {
    std::uint16_t page;
    std::uint32_t width;
    const char* starts;
  } cases[] = {
      {2, 100, "no page 2: "},
      {500, 100, "no page 500: "},
      {0, 0, "render failed: "},
      {0, 4000000000u, "render failed: "},
      {0, 70000, "render failed: "},
  };
  for (const Case& c : cases) {
    auto r = engine.render_page(info.doc_id, c.page, c.width);
    ASSERT_FALSE(r.ok()) << c.page << " " << c.width;
    EXPECT_THAT(r.error(), StartsWith(c.starts));
  }
  EXPECT_EQ(engine.render_page(99, 0, 100).error(), "unknown doc_id 99");
}

TEST_F(Documents, MissingFilesAnswerTheSystemMessage) {
  // Opening with a password must give the same answer as opening without one: a missing file is
  // reported as missing, not as needing a password.
  for (auto pw : {std::optional<std::string>{}, std::optional<std::string>{"pw"}}) {
    auto r = engine.open(dir.file("nope.pdf"), pw);
    ASSERT_FALSE(r.ok());
    EXPECT_THAT(r.error(), StartsWith("could not open PDF: "));
    EXPECT_THAT(r.error(), HasSubstr("No such file or directory (os error 2)"));
  }
  auto d = engine.open(dir.path(), std::nullopt);
  ASSERT_FALSE(d.ok());
  EXPECT_THAT(d.error(), HasSubstr("Is a directory"));
}

TEST_F(Documents, OnlyRegularFilesAreOpened) {
  // Opening a FIFO for reading normally blocks until someone opens it for writing, which would
  // hold up the engine for good.
  const std::string fifo = dir.file("pipe.pdf");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Were the open to wait for a writer, it would wait until this one comes,
  // after the opens have answered or at the latest after a minute.
  std::promise<void> opened;
  // From here to the join, checks use EXPECT: an ASSERT would return with the thread still
  // joinable, and destroying such a thread ends the process.
  std::thread writer([&, done = opened.get_future()] {
    if (done.wait_for(std::chrono::minutes(1)) == std::future_status::ready) return;
    // Without O_NONBLOCK this open would itself wait for a reader. With it, the call fails at once
    // if nobody is reading, and otherwise lets the waiting reader go.
    int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) close(fd);
  });
  const auto start = std::chrono::steady_clock::now();
  for (auto pw : {std::optional<std::string>{}, std::optional<std::string>{"pw"}}) {
    auto r = engine.open(fifo, pw);
    EXPECT_EQ(r.ok() ? "(opened)" : r.error(), "could not open PDF: not a regular file");
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::minutes(1)) << "the open waited for a writer";
  // Has to come before the join, or the join would sit out the rest of the writer's minute.
  opened.set_value();
  writer.join();
  // The engine still serves the next request.
  EXPECT_GT(open_bytes(hello_pdf()).page_count, 0);
}

TEST_F(Documents, BrokenInputIsRefusedClearly) {
  // Forty bytes from the start of a real file, far too few to hold its two pages.
  Bytes truncated(hello_pdf().begin(), hello_pdf().begin() + 40);
  for (const Bytes& b : {Bytes{}, Bytes{'n', 'o', 't', ' ', 'p', 'd', 'f'}, truncated}) {
    auto r = engine.open_document_bytes(b, std::nullopt);
    ASSERT_FALSE(r.ok());
    EXPECT_THAT(r.error(), StartsWith("could not open PDF: not a valid PDF"));
  }
}

TEST_F(Documents, FailedReloadKeepsTheOldDocument) {
  auto info = open_bytes(hello_pdf());
  auto r = engine.reload(info.doc_id, Bytes{'j', 'u', 'n', 'k'});
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(r.error(), StartsWith("could not reload PDF: "));
  // Page index 1 exists in the old two-page document, so this render shows that the failed reload
  // left it in place.
  EXPECT_EQ(render(info.doc_id, 1, 100).width, 100);
  // A successful reload replaces the pages under the same id.
  auto three = engine.reload(info.doc_id, test::make_pdf({test::text_page("a"), test::text_page("b"),
                                                          test::text_page("c")}));
  ASSERT_TRUE(three.ok());
  EXPECT_EQ(three->page_count, 3);
  // Index 2 was out of range before the reload, so this page can come from the new bytes alone.
  EXPECT_EQ(render(info.doc_id, 2, 100).width, 100);
}

// A second close is an error, not a silent success, and it gives the same message as a reload or a
// low-priority render of the closed id.
TEST_F(Documents, ClosedIdsAreUnknown) {
  auto info = open_bytes(hello_pdf());
  ASSERT_TRUE(engine.close(info.doc_id).ok());
  std::string unknown = "unknown doc_id " + std::to_string(info.doc_id);
  EXPECT_EQ(engine.close(info.doc_id).error(), unknown);
  EXPECT_EQ(engine.reload(info.doc_id, hello_pdf()).error(), unknown);
  EXPECT_EQ(engine.render_page_low(info.doc_id, 0, 100).error(), unknown);
}

// The name becomes part of the test's name, where GoogleTest allows just letters, digits and
// underscores.
struct EncryptedCase {
  test::Encrypt method;
  const char* name;
};

class EncryptedDocuments : public Documents, public ::testing::WithParamInterface<EncryptedCase> {};

// Four refused opens come first, and the next one still gets id 1, so a refusal for want of a
// password uses up no id. Both the user and the owner password open the file. An empty password is
// answered like a wrong one.
TEST_P(EncryptedDocuments, NeedPasswordUntilTheRightOneIsGiven) {
  Bytes locked = test::make_pdf({test::text_page("Secret")}, {GetParam().method, "user", "owner"});
  std::string path = dir.file("locked.pdf");
  test::write_file(path, locked);

  EXPECT_EQ(engine.open(path, std::nullopt).error(), "NEEDS_PASSWORD");
  EXPECT_EQ(engine.open(path, "wrong").error(), "NEEDS_PASSWORD");
  EXPECT_EQ(engine.open(path, "").error(), "NEEDS_PASSWORD");
  EXPECT_EQ(engine.open_document_bytes(locked, std::nullopt).error(), "NEEDS_PASSWORD");

  auto by_path = engine.open(path, "user");
  ASSERT_TRUE(by_path.ok()) << by_path.error();
  EXPECT_EQ(by_path->doc_id, 1u);
  EXPECT_EQ(render(by_path->doc_id, 0, 100).width, 100);
  auto by_owner = engine.open_document_bytes(locked, "owner");
  ASSERT_TRUE(by_owner.ok()) << by_owner.error();
  EXPECT_EQ(by_owner->doc_id, 2u);

  // Reloading takes no password: encrypted bytes are refused and the document stays.
  auto r = engine.reload(by_owner->doc_id, locked);
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(r.error(), StartsWith("could not reload PDF: "));
  EXPECT_EQ(render(by_owner->doc_id, 0, 50).width, 50);
}

INSTANTIATE_TEST_SUITE_P(Methods, EncryptedDocuments,
                         ::testing::Values(EncryptedCase{test::Encrypt::Rc4_128, "rc4"},
                                           EncryptedCase{test::Encrypt::Aes128, "aes128"},
                                           EncryptedCase{test::Encrypt::Aes256, "aes256"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The file is encrypted and has an owner password, yet opening it needs none, because the user
// password is empty.
TEST_F(Documents, EmptyUserPasswordOpensWithoutAsking) {
  Bytes b = test::make_pdf({test::text_page("Open")}, {test::Encrypt::Aes256, "", "owner"});
  auto info = engine.open_document_bytes(b, std::nullopt);
  ASSERT_TRUE(info.ok()) << info.error();
  EXPECT_EQ(info->page_count, 1);
}

}  // namespace
