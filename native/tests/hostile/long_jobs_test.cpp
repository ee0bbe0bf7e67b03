// A long optimisation is a job like an export: it runs beside the engine,
// so the open documents are served meanwhile, reports its progress and stops
// at cancel_export.
#include "export/commands/export_commands.h"
#include "support/bridge_harness.h"
#include "support/hostile_pdf.h"
#include "support/pdf_builder.h"
#include "support/run.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

using namespace qv;
using lib::Reply;
using test::Bridge;

namespace {

std::size_t progress_count(const Bridge& b) {
  std::size_t n = 0;
  for (const auto& e : b.sink.events()) n += e.event == "export-progress";
  return n;
}

}  // namespace

TEST(LongJobs, AnOptimiseHoldsNoOpenDocumentAndStopsWhenCancelled) {
  Bridge bridge(lib::register_export_commands);
  Reply opened = bridge.call("open_document_bytes", R"({"bytes":{"$qvbytes":0}})", {test::make_pdf({test::text_page("Other")})});
  ASSERT_EQ(opened.kind, Reply::Kind::Json) << test::error_of(opened);
  const auto doc = Json::parse(opened.json)["doc_id"].get<std::uint64_t>();

  // Thousands of pages, each drawing a long path: minutes of work.
  const Bytes slow = test::many_pages_pdf(20000, "0 0 m 10 10 l S\n", 20000);
  test::Pending optimise = bridge.send("optimize_pdf_bytes", R"({"bytes":{"$qvbytes":0},"options":{}})", {slow});
  ASSERT_TRUE(test::spin_until([&] { return progress_count(bridge) >= 2 || optimise.done(); }));
  ASSERT_FALSE(optimise.done()) << test::error_of(optimise.get());

  Reply png = bridge.call("render_page", R"({"docId":)" + std::to_string(doc) + R"(,"pageIndex":0,"widthPx":200})");
  EXPECT_EQ(png.kind, Reply::Kind::Raw) << test::error_of(png);
  EXPECT_FALSE(optimise.done()) << "the render waited for the optimisation";
  const Json first = bridge.sink.events().front().payload;
  EXPECT_EQ(first["total"], 20000);
  EXPECT_EQ(first["label"], "Optimizing page 1 of 20000");

  // One long job at a time, as exports.
  Reply second = bridge.call("optimize_pdf_bytes", R"({"bytes":{"$qvbytes":0},"options":{}})", {test::hello_pdf()});
  EXPECT_EQ(test::error_of(second), "An export is already running");

  EXPECT_EQ(bridge.call("cancel_export").kind, Reply::Kind::Null);
  EXPECT_EQ(test::error_of(optimise.get()), "cancelled");
  Reply after = bridge.call("optimize_pdf_bytes", R"({"bytes":{"$qvbytes":0},"options":{}})", {test::hello_pdf()});
  EXPECT_EQ(after.kind, Reply::Kind::Raw) << test::error_of(after);
}

namespace {

// Loops that keep every processor busy while they live, as other programs do.
class BusyLoops {
 public:
  explicit BusyLoops(unsigned n) {
    for (unsigned i = 0; i < n; ++i)
      threads_.emplace_back([this] {
        volatile unsigned long x = 0;
        while (!stop_.load(std::memory_order_relaxed)) x = x + 1;
      });
  }
  ~BusyLoops() {
    stop_ = true;
    for (auto& t : threads_) t.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

}  // namespace

// A page whose content is a JBIG2 stream of a giant region: optimising reads
// it within the job's budget, so the job answers (the bomb past the job's
// memory at once); a cancel while it decodes answers at once and frees the
// export slot; and the next export runs.
TEST(LongJobs, AJbig2ContentBombIsReadWithinTheJobsBudgetAndCancelFreesTheSlot) {
  BusyLoops busy(std::max(2u, std::thread::hardware_concurrency()));
  Bridge bridge(lib::register_export_commands);
  struct Case {
    const char* name;
    Bytes pdf;
  };
  const Case cases[] = {
      {"past the job's memory", test::jbig2_content_bomb_pdf(100000, 100000)},
      {"within the job's memory", test::jbig2_content_bomb_pdf(20000, 20000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_LT(c.pdf.size(), 2000u);
    const std::size_t before = progress_count(bridge);
    test::Pending optimise = bridge.send("optimize_pdf_bytes", R"({"bytes":{"$qvbytes":0},"options":{}})", {c.pdf});
    ASSERT_TRUE(test::spin_until([&] { return progress_count(bridge) > before || optimise.done(); }));
    EXPECT_EQ(bridge.call("cancel_export").kind, Reply::Kind::Null);
    const Reply r = optimise.get();
    // Cancelled, or done before the cancel came: never still holding the slot.
    if (r.kind == Reply::Kind::Error) {
      EXPECT_EQ(r.error, "cancelled");
    } else {
      EXPECT_EQ(r.kind, Reply::Kind::Raw);
    }
    Reply next = bridge.call("optimize_pdf_bytes", R"({"bytes":{"$qvbytes":0},"options":{}})", {test::hello_pdf()});
    EXPECT_EQ(next.kind, Reply::Kind::Raw) << test::error_of(next);
  }
  // Not cancelled, the bomb past the job's memory answers by itself: the
  // file as it was, which qpdf reads as one page.
  Reply whole = bridge.call("optimize_pdf_bytes", R"({"bytes":{"$qvbytes":0},"options":{}})", {cases[0].pdf});
  ASSERT_EQ(whole.kind, Reply::Kind::Raw) << test::error_of(whole);
  test::TempDir dir;
  test::write_file(dir.file("out.pdf"), whole.raw);
  EXPECT_EQ(test::run({"qpdf", "--show-npages", dir.file("out.pdf")}).out, "1\n");
}
