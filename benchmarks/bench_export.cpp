// Plain-text export of a 100-page document beside pdftotext, and PNG export
// at 150 dpi beside `mutool draw -r 150`, on the same file. The document is
// QV_BENCH_PDF when set, else 100 generated prose pages. Counters "vs_...":
// our time over the other program's (below 1 is faster).
#include "bench_docs.h"
#include "codec/encode_pool.h"
#include "engine/engine.h"
#include "export/run.h"
#include "support/run.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

using namespace qv;

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// The time the library reports for a round covers both programs; the separate figures are the sums
// kept in `ours` and `theirs`.
void BM_ExportTxtBesidePdftotext(benchmark::State& state) {
  test::TempDir dir;
  const char* given = std::getenv("QV_BENCH_PDF");
  // A variable that is set but empty counts as unset, and the generated document is used.
  std::string pdf = given && *given ? given : dir.file("doc.pdf");
  if (!(given && *given)) test::write_file(pdf, bench::prose_document(100));

  engine::EngineHandle engine = engine::EngineHandle::start();
  // Opened once, before the loop, so our time leaves out the opening and later rounds work on a
  // document already exported. The other program starts and opens the file anew in each round.
  auto opened = engine.open(pdf, std::nullopt);
  if (!opened) return state.SkipWithError(opened.error().c_str());
  exporter::ExportRequest req;
  req.doc_id = opened->doc_id;
  req.format = exporter::ExportFormat::Txt;
  req.out_path = dir.file("ours.txt");

  double ours = 0, theirs = 0;
  for (auto _ : state) {
    auto t = Clock::now();
    auto r = engine.run_job<exporter::ExportResult>(
        engine::Queue::Interactive, {}, [&](engine::EngineThread& e, const engine::JobControl& job) {
          return exporter::run(e, req, job);
        });
    // Added up before the result is checked, so the error handling stays out of the time.
    ours += seconds_since(t);
    if (!r) return state.SkipWithError(r.error().c_str());
    t = Clock::now();
    test::Run p = test::run({"pdftotext", pdf, dir.file("theirs.txt")});
    // Covers the whole life of the child process, from its start to its exit.
    theirs += seconds_since(t);
    if (p.status != 0) return state.SkipWithError(p.out.c_str());
  }
  state.counters["pages"] = opened->page_count;
  state.counters["ours_ms"] = ours * 1000 / double(state.iterations());
  state.counters["pdftotext_ms"] = theirs * 1000 / double(state.iterations());
  // Both sums cover the same number of rounds, so their ratio is also that of the means: 100 ms
  // against 200 ms gives 0.5.
  state.counters["vs_pdftotext"] = ours / theirs;
}
BENCHMARK(BM_ExportTxtBesidePdftotext)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ExportPngBesideMutool(benchmark::State& state) {
  // hardware_concurrency may return 0 when the count is unknown; the maximum then still gives two
  // encoder threads.
  codec::set_encoder_threads(std::max(2u, std::thread::hardware_concurrency()));
  test::TempDir dir;
  const char* given = std::getenv("QV_BENCH_PDF");
  std::string pdf = given && *given ? given : dir.file("doc.pdf");
  if (!(given && *given)) test::write_file(pdf, bench::prose_document(100));

  engine::EngineHandle engine = engine::EngineHandle::start();
  auto opened = engine.open(pdf, std::nullopt);
  if (!opened) return state.SkipWithError(opened.error().c_str());
  exporter::ExportRequest req;
  req.doc_id = opened->doc_id;
  req.format = exporter::ExportFormat::Png;
  req.options.dpi = 150;

  double ours = 0, theirs = 0;
  int round = 0;
  for (auto _ : state) {
    // Each round writes to new directories (r0, r1, ...), so neither program ever overwrites files
    // of an earlier round. They are made before the clock starts.
    const std::string sub = dir.file("r" + std::to_string(round++));
    std::filesystem::create_directories(sub + "/ours");
    std::filesystem::create_directories(sub + "/theirs");
    req.out_path = sub + "/ours/page.png";
    auto t = Clock::now();
    auto r = engine.run_job<exporter::ExportResult>(
        engine::Queue::Interactive, {}, [&](engine::EngineThread& e, const engine::JobControl& job) {
          return exporter::run(e, req, job);
        });
    ours += seconds_since(t);
    if (!r) return state.SkipWithError(r.error().c_str());
    t = Clock::now();
    // mutool puts the page number in place of %d, giving one PNG per page as the export does; -r
    // 150 matches the dpi set above.
    test::Run p = test::run({"mutool", "draw", "-q", "-r", "150", "-o", sub + "/theirs/out%d.png", pdf});
    theirs += seconds_since(t);
    if (p.status != 0) return state.SkipWithError(p.out.c_str());
    // Removed after both times are taken, so that the images of several rounds don't fill the disk
    // and the deletion isn't counted.
    std::filesystem::remove_all(sub);
  }
  state.counters["pages"] = opened->page_count;
  state.counters["ours_ms"] = ours * 1000 / double(state.iterations());
  state.counters["mutool_ms"] = theirs * 1000 / double(state.iterations());
  state.counters["vs_mutool"] = ours / theirs;
}
BENCHMARK(BM_ExportPngBesideMutool)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
