// Pages that would hold the engine or fail whole: a render stays within its
// time and memory, and one object that cannot be drawn costs only itself.
#include "engine/documents.h"
#include "engine/engine.h"
#include "support/pdf_builder.h"
#include "support/hostile_pdf.h"
#include "support/raw_pdf.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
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

// Threads that keep processors busy while they live (a few: the machine
// running the tests may be shared).
class BusyLoops {
 public:
  BusyLoops() {
    for (unsigned i = 0; i < std::clamp(std::thread::hardware_concurrency(), 2u, 4u); ++i)
      loops_.emplace_back([this] {
        while (spinning_) {
        }
      });
  }
  ~BusyLoops() {
    spinning_ = false;
    for (auto& t : loops_) t.join();
  }

 private:
  std::atomic<bool> spinning_ = true;
  std::vector<std::thread> loops_;
};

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

TEST(RenderLimits, ARenderPastItsProcessorTimeOrOperatorsAnswersWhy) {
  std::string busy;
  for (int i = 0; i < 200000; ++i) busy += "0 0 1 1 re f\n";
  EngineHandle engine = EngineHandle::start();
  auto info = engine.open_document_bytes(pages_pdf({busy}, "<< >>"), std::nullopt);
  ASSERT_TRUE(info.ok()) << info.error();
  engine::DocId id = info->doc_id;
  struct Case {
    const char* what;
    engine::RenderLimits limits;
    const char* error;
  };
  engine::RenderLimits cpu, operators;
  cpu.cpu = std::chrono::milliseconds(1);
  operators.operations = 1000;
  const std::vector<Case> cases = {
      // 1 ms, and a quarter of a second a megapixel for its 200 x 200 pixels.
      {"processor time", cpu, "render failed: the page took more than 11 ms of processor time to draw"},
      {"operators", operators, "render failed: the page runs more than 1000 operators to draw"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto drawn = engine.run<int>(engine::Queue::Interactive, [id, &c](engine::EngineThread& e) -> Result<int> {
      auto image = engine::render_page_image(e, id, 0, 200, false, c.limits);
      if (!image) return Error{image.error()};
      return 0;
    });
    ASSERT_FALSE(drawn.ok());
    EXPECT_EQ(drawn.error(), c.error);
  }
  // The usual budget draws it.
  EXPECT_TRUE(engine.render_page(id, 0, 200).ok());
}

// A budget counts the processor time of its own thread alone: not the time
// it waits, nor what other threads spend meanwhile, however many there are.
TEST(RenderLimits, ABudgetCountsOnlyItsOwnThreadsProcessorTime) {
  engine::RenderLimits small;
  small.cpu = std::chrono::milliseconds(100);
  BusyLoops busy;
  {
    engine::RenderBudget waiting(1, small);
    // Wall time passes well past the budget while the others spin.
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(400))
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(waiting.stopped(), "");
    EXPECT_FALSE(waiting.cookie()->abort);
    EXPECT_LT(waiting.cpu_used(), std::chrono::milliseconds(100));
  }
  {
    // One that works is stopped once its own thread has spent its time.
    engine::RenderBudget working(1, small);
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!__atomic_load_n(&working.cookie()->abort, __ATOMIC_RELAXED) && std::chrono::steady_clock::now() < guard) {
    }
    EXPECT_EQ(working.stopped(), "the page took more than 100 ms of processor time to draw");
    EXPECT_GE(working.cpu_used(), std::chrono::milliseconds(100));
  }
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

// Pages built to draw without end are stopped by what they do, not by the
// clock: with every processor busy beside them, each answers by a refusal
// naming the bound it passed or by the page drawn without the loop. A heavy
// ordinary page is drawn, and an ordinary page drawn meanwhile succeeds.
TEST(RenderLimits, HostilePagesAreStoppedByTheirWorkOnABusyMachine) {
  struct Case {
    const char* what;
    Bytes pdf;
    bool drawn;  // the page is drawn, without what loops
  };
  const std::vector<Case> cases = {
      {"lines inflating to 40 MiB", test::content_bomb_pdf(40, "0 0 m 10 10 l S\n"), false},
      {"text inflating to 100 MiB",
       test::content_bomb_pdf(100, "BT /F1 1 Tf 10 10 Td (AAAAAAAAAAAAAAAAAAAAAAAA) Tj ET\n"), false},
      {"colour operators inflating to 200 MiB", test::content_bomb_pdf(200, "1 0 0 0 k\n"), false},
      {"a Type 3 glyph that draws itself", test::self_drawing_type3_pdf(), true},
      // Heavy but ordinary: peers draw it, so must we, however slow the machine.
      {"a 100,000-point scatter plot", test::scatter_plot_pdf(100000), true},
  };
  const engine::RenderLimits limits;
  BusyLoops busy;
  EngineHandle engine = EngineHandle::start();
  auto ordinary = engine.open_document_bytes(test::make_pdf({test::text_page("An ordinary page")}), std::nullopt);
  ASSERT_TRUE(ordinary.ok()) << ordinary.error();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto info = engine.open_document_bytes(c.pdf, std::nullopt);
    ASSERT_TRUE(info.ok()) << info.error();
    const engine::DocId id = info->doc_id;
    std::chrono::nanoseconds spent{};
    auto drawn = engine.run<int>(engine::Queue::Interactive, [&](engine::EngineThread& e) -> Result<int> {
      const auto before = engine::thread_cpu_time();
      auto image = engine::render_page_image(e, id, 0, 1200, false, limits);
      spent = engine::thread_cpu_time() - before;
      if (!image) return Error{image.error()};
      return 0;
    });
    if (c.drawn) {
      EXPECT_TRUE(drawn.ok()) << drawn.error();
    } else {
      ASSERT_FALSE(drawn.ok());
      EXPECT_THAT(drawn.error(), ::testing::AnyOf(StartsWith("render failed: the page runs more than"),
                                                  StartsWith("render failed: the page covers more than"),
                                                  StartsWith("render failed: the page draws more than"),
                                                  StartsWith("render failed: the page shows more than"),
                                                  StartsWith("render failed: the page has more than"),
                                                  StartsWith("render failed: the page needs more than")));
    }
    // The processor time is a hang guard only: the work bounds answer first.
    EXPECT_LT(spent, limits.for_pixels(1200 * 1200).cpu + std::chrono::seconds(2));
    EXPECT_TRUE(engine.render_page(ordinary->doc_id, 0, 600).ok());
    (void)engine.close(id);
  }
}
