// Open and render through EngineHandle on documents the benchmark makes.
#include "codec/png.h"
#include "engine/engine.h"
#include "support/pdf_builder.h"
#include "bench_docs.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

using namespace qv;

namespace {

using bench::prose_document;

// One engine, started on first use and shared by the benchmarks that ask for it. They fetch it
// before their loops, so its start is not timed.
engine::EngineHandle& engine_handle() {
  static engine::EngineHandle e = engine::EngineHandle::start();
  return e;
}

void BM_OpenBytes(benchmark::State& state) {
  const Bytes& doc = prose_document(int(state.range(0)));
  auto& e = engine_handle();
  for (auto _ : state) {
    // The close is inside the timed loop too: a round is an open and a close, and documents don't
    // pile up in the shared engine.
    auto info = e.open_document_bytes(doc, std::nullopt);
    if (!info) state.SkipWithError(info.error().c_str());
    else (void)e.close(info->doc_id);
  }
}
BENCHMARK(BM_OpenBytes)->Arg(10)->Arg(200)->Unit(benchmark::kMillisecond);

void BM_RenderPage150Dpi(benchmark::State& state) {
  const Bytes& doc = prose_document(4);
  auto& e = engine_handle();
  auto info = e.open_document_bytes(doc, std::nullopt);
  std::uint16_t page = 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    // 1275 pixels is the width of 8.5 inches at 150 dpi.
    auto png = e.render_page(info->doc_id, page, 1275);
    bytes += png ? png->size() : 0;
    // Goes round pages 0 to 3, so successive renders ask for different pages.
    page = std::uint16_t((page + 1) % 4);
  }
  state.counters["png_bytes"] = benchmark::Counter(double(bytes) / double(state.iterations()));
  (void)e.close(info->doc_id);
}
BENCHMARK(BM_RenderPage150Dpi)->Unit(benchmark::kMillisecond);

void BM_EncodePngLetter150Dpi(benchmark::State& state) {
  std::uint32_t w = 1275, h = 1650;
  // A white page with sparse dots: on every 24th row, every third pixel loses its red byte,
  // leaving wide even areas between the marked rows.
  std::vector<std::uint8_t> rgb(std::size_t(w) * h * 3, 255);
  for (std::uint32_t y = 100; y < h; y += 24)
    for (std::uint32_t x = 100; x < w - 100; x += 3) rgb[(y * w + x) * 3] = 0;
  codec::PixelView v{rgb.data(), w, h, std::size_t(w) * 3, 3};
  for (auto _ : state) benchmark::DoNotOptimize(codec::encode_png(v, codec::PngColour::Rgba));
}
BENCHMARK(BM_EncodePngLetter150Dpi)->Unit(benchmark::kMillisecond);

}  // namespace
