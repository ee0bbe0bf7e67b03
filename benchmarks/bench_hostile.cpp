// Hostile documents (a deep object chain, a page listed 65535 times, a
// 20000-deep /Pages chain, a 200 MiB content bomb, a Type 3 glyph that draws
// itself, a 2 GiB attachment, 2 GiB of colour operators) through each path
// that reads or rewrites them: time and the growth of the process's peak
// resident memory, beside MuPDF's own `mutool clean -gg` and qpdf on the
// same file. Counters: ours_s and ours_peak_mb per path; mutool_s, qpdf_s
// and their exit status (-1 = killed by a signal); vs_mutool = ours over
// mutool's time. Pictures declaring huge sizes go through image_to_png
// beside ImageMagick's convert.
#include "create/image_png.h"
#include "engine/engine.h"
#include "engine/mupdf.h"
#include "export/archival.h"
#include "export/optimize.h"
#include "support/hostile_pdf.h"
#include "support/pdf_builder.h"
#include "support/run.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>

using namespace qv;

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// The process's peak resident size in MiB; reset() starts it again from now.
double peak_mb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

struct Measured {
  double seconds = 0;
  double peak_growth_mb = 0;
};

Measured measure(const std::function<void()>& f) {
  reset_peak();
  const double before = peak_mb();
  auto t = Clock::now();
  f();
  return {seconds_since(t), peak_mb() - before};
}

void hostile(benchmark::State& state, const std::function<Bytes()>& make) {
  const Bytes pdf = make();
  test::TempDir dir;
  const std::string in = dir.file("in.pdf");
  test::write_file(in, pdf);
  engine::EngineHandle engine = engine::EngineHandle::start();
  mu::Context ctx = mu::Context::clone_for_thread();
  Measured optimise, archival, layout, render;
  test::Run mutool, qpdf;
  double mutool_s = 0, qpdf_s = 0;
  std::string failures;
  for (auto _ : state) {
    auto doc = engine.open_document_bytes(pdf, std::nullopt);
    if (!doc) return state.SkipWithError(doc.error().c_str());
    render = measure([&] { (void)engine.render_page(doc->doc_id, 0, 1000); });
    layout = measure([&] { (void)engine.get_text_layout(doc->doc_id, 0, 1); });
    optimise = measure([&] { (void)exporter::optimize::optimize(ctx.get(), pdf, {}, {}); });
    archival = measure([&] {
      (void)exporter::archival::convert(ctx.get(), pdf, exporter::ExportFormat::PdfA, {}, {});
    });
    (void)engine.close(doc->doc_id);
    auto t = Clock::now();
    mutool = test::run({"mutool", "clean", "-gg", in, dir.file("mutool.pdf")});
    mutool_s = seconds_since(t);
    t = Clock::now();
    qpdf = test::run({"qpdf", "--object-streams=generate", in, dir.file("qpdf.pdf")});
    qpdf_s = seconds_since(t);
  }
  state.counters["file_kb"] = double(pdf.size()) / 1024.0;
  state.counters["render_s"] = render.seconds;
  state.counters["layout_s"] = layout.seconds;
  state.counters["layout_peak_mb"] = layout.peak_growth_mb;
  state.counters["optimise_s"] = optimise.seconds;
  state.counters["optimise_peak_mb"] = optimise.peak_growth_mb;
  state.counters["pdf_a_s"] = archival.seconds;
  state.counters["pdf_a_peak_mb"] = archival.peak_growth_mb;
  state.counters["mutool_s"] = mutool_s;
  state.counters["mutool_status"] = mutool.status;
  state.counters["qpdf_s"] = qpdf_s;
  state.counters["qpdf_status"] = qpdf.status;
  state.counters["vs_mutool"] = optimise.seconds / std::max(mutool_s, 1e-6);
}

// image_to_png on a PNG declaring `width` x `height` with `rows` rows of
// data, beside ImageMagick's convert on the same file. Counters: ours_s,
// ours_peak_mb, refused (1 when it answered an error), convert_s and its
// exit status, vs_convert = ours over convert's time.
void declared_image(benchmark::State& state, std::uint32_t width, std::uint32_t height, std::uint32_t rows) {
  const Bytes png = test::declared_png(width, height, rows);
  test::TempDir dir;
  const std::string in = dir.file("in.png");
  test::write_file(in, png);
  Measured ours;
  bool refused = false;
  test::Run convert;
  double convert_s = 0;
  for (auto _ : state) {
    ours = measure([&] { refused = !create::image_to_png(png).ok(); });
    auto t = Clock::now();
    convert = test::run({"convert", in, dir.file("out.png")});
    convert_s = seconds_since(t);
  }
  state.counters["file_kb"] = double(png.size()) / 1024.0;
  state.counters["ours_s"] = ours.seconds;
  state.counters["ours_peak_mb"] = ours.peak_growth_mb;
  state.counters["refused"] = refused;
  state.counters["convert_s"] = convert_s;
  state.counters["convert_status"] = convert.status;
  state.counters["vs_convert"] = ours.seconds / std::max(convert_s, 1e-6);
}

// 3.6 gigapixels declared in a few hundred bytes: refused from the header.
void BM_HostileDeclaredImage(benchmark::State& s) { declared_image(s, 60000, 60000, 4); }
// 400 megapixels, under the limit, every row present: decoded a band at a time.
void BM_HostileLargestImage(benchmark::State& s) { declared_image(s, 20000, 20000, 20000); }

void BM_HostileDeepChain(benchmark::State& s) { hostile(s, [] { return test::deep_chain_pdf(120000); }); }
void BM_HostileRepeatedPage(benchmark::State& s) { hostile(s, [] { return test::repeated_page_pdf(65535); }); }
void BM_HostileDeepPages(benchmark::State& s) { hostile(s, [] { return test::deep_pages_pdf(20000); }); }
void BM_HostileContentBomb(benchmark::State& s) {
  hostile(s, [] { return test::content_bomb_pdf(200, "BT /F1 1 Tf 10 10 Td (AAAAAAAAAAAAAAAAAAAAAAAA) Tj ET\n"); });
}
void BM_HostileType3Loop(benchmark::State& s) { hostile(s, [] { return test::self_drawing_type3_pdf(); }); }
// An attached file that expands to 2 GiB.
void BM_HostileAttachmentBomb(benchmark::State& s) { hostile(s, [] { return test::attachment_bomb_pdf(2048); }); }
// Colour operators that draw nothing: no object or character count stops
// them, only the time limits.
void BM_HostileOperatorBomb(benchmark::State& s) { hostile(s, [] { return test::content_bomb_pdf(2000, "1 0 0 0 k\n"); }); }

}  // namespace

BENCHMARK(BM_HostileDeclaredImage)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_HostileLargestImage)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_HostileDeepChain)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_HostileRepeatedPage)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_HostileDeepPages)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_HostileContentBomb)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_HostileType3Loop)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_HostileAttachmentBomb)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_HostileOperatorBomb)->Iterations(1)->Unit(benchmark::kSecond);
