// Size optimisation beside qpdf (object streams, Flate recompressed at level
// 9) and, on scanned input, Ghostscript's /ebook settings (150 dpi images, as
// our default target). Counters: output sizes in bytes and times in seconds;
// "vs_qpdf" and "vs_gs" are our size over theirs (below 1 is smaller).
#include "engine/mupdf.h"
#include "export/optimize.h"
#include "support/pdf_builder.h"
#include "support/run.h"
#include "support/scan_pdf.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>

using namespace qv;

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Letter pages of 300 dpi scans, each its own image (identical pages would
// let Ghostscript store one image for all).
Bytes scanned_document(int pages) {
  std::vector<test::ScanPage> specs;
  for (int i = 0; i < pages; ++i) specs.push_back({2550, 3300, 468, 605, false, unsigned(i + 1)});
  return test::scan_pdf(specs);
}

Bytes text_document(int pages) {
  std::vector<test::PageSpec> specs;
  for (int i = 0; i < pages; ++i)
    specs.push_back(test::text_page("Page " + std::to_string(i + 1) + ": the quick brown fox jumps over the lazy dog"));
  return test::make_pdf(specs);
}

double timed(const std::vector<std::string>& argv, benchmark::State& state) {
  auto t = Clock::now();
  test::Run r = test::run(argv);
  if (r.status != 0 && r.status != 3) state.SkipWithError(r.out.c_str());  // qpdf 3: warnings
  return seconds_since(t);
}

void compare(benchmark::State& state, const Bytes& input, bool with_gs) {
  test::TempDir dir;
  const std::string in = dir.file("in.pdf");
  test::write_file(in, input);
  mu::Context ctx = mu::Context::clone_for_thread();
  double ours_s = 0, qpdf_s = 0, gs_s = 0;
  std::size_t ours = 0;
  for (auto _ : state) {
    auto t = Clock::now();
    auto out = exporter::optimize::optimize(ctx.get(), input, {}, {});
    ours_s = seconds_since(t);
    if (!out) return state.SkipWithError(out.error().c_str());
    ours = out->size();
    qpdf_s = timed({"qpdf", "--object-streams=generate", "--recompress-flate", "--compression-level=9", in,
                    dir.file("qpdf.pdf")},
                   state);
    if (with_gs)
      gs_s = timed({"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite", "-dPDFSETTINGS=/ebook",
                    "-sOutputFile=" + dir.file("gs.pdf"), in},
                   state);
  }
  const double qpdf = double(std::filesystem::file_size(dir.file("qpdf.pdf")));
  state.counters["input"] = double(input.size());
  state.counters["ours"] = double(ours);
  state.counters["ours_s"] = ours_s;
  state.counters["qpdf"] = qpdf;
  state.counters["qpdf_s"] = qpdf_s;
  state.counters["vs_qpdf"] = double(ours) / qpdf;
  if (with_gs) {
    const double gs = double(std::filesystem::file_size(dir.file("gs.pdf")));
    state.counters["gs"] = gs;
    state.counters["gs_s"] = gs_s;
    state.counters["vs_gs"] = double(ours) / gs;
  }
}

void BM_OptimizeScannedBesideQpdfAndGs(benchmark::State& state) { compare(state, scanned_document(5), true); }
void BM_OptimizeTextBesideQpdf(benchmark::State& state) { compare(state, text_document(200), false); }

}  // namespace

BENCHMARK(BM_OptimizeScannedBesideQpdfAndGs)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OptimizeTextBesideQpdf)->Iterations(1)->Unit(benchmark::kMillisecond);
