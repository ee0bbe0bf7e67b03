// In-place text edits through the engine: the time of one edit on a
// 100-page document, and how much ten successive edits that need the
// substitution face grow a 10-page one (compared with the size of one
// whole face).
#include "engine/engine.h"
#include "engine/fonts/faces.h"
#include "engine/page_model.h"
#include "engine/text_edit.h"
#include "support/pdf_builder.h"
#include "support/test_doc.h"

#include <benchmark/benchmark.h>

#include <string>

using namespace qv;

namespace {

Bytes report(int pages) {
  std::vector<test::PageSpec> specs;
  for (int i = 0; i < pages; ++i) {
    test::PageSpec p;
    p.content = "BT /F1 12 Tf 72 700 Td (Quarterly report " + std::to_string(i) + ") Tj ET\n";
    for (int line = 0; line < 40; ++line)
      p.content += "BT /F1 10 Tf 72 " + std::to_string(680 - line * 14) +
                   " Td (The engine rewrites this line of the page in place.) Tj ET\n";
    specs.push_back(p);
  }
  return test::make_pdf(specs);
}

// The heading of a page (object 0) as an edit region.
engine::EditRegion heading(const Bytes& pdf, int page, engine::EditStyle& style) {
  test::TestDoc d(pdf);
  auto m = engine::PageModel::load(d.ctx(), d.doc(), page);
  const auto& o = m.objects().at(0);
  style.font_name = m.fonts().at(o.font).name;
  style.size = o.size;
  return {engine::MatchRect{o.bounds.x0, o.bounds.y0, 300, o.bounds.y1 - o.bounds.y0}, {0}};
}

void BM_TextEditOneHundredPages(benchmark::State& state) {
  engine::EngineHandle engine = engine::EngineHandle::start();
  const Bytes pdf = report(100);
  auto info = engine.open_document_bytes(pdf, std::nullopt);
  if (!info) return state.SkipWithError(info.error().c_str());
  engine::EditStyle style;
  const engine::EditRegion region = heading(pdf, 50, style);
  for (auto _ : state) {
    state.PauseTiming();
    auto back = engine.reload(info->doc_id, pdf);
    if (!back) return state.SkipWithError(back.error().c_str());
    state.ResumeTiming();
    // "z" and "b" are not on the page: the edit embeds the substitution face.
    auto r = engine::apply_text_edit(engine, info->doc_id, 50, region, "Quarterly zebra", style, 14.4f);
    if (!r) return state.SkipWithError(r.error().c_str());
  }
}
BENCHMARK(BM_TextEditOneHundredPages)->Unit(benchmark::kMillisecond);

void BM_TenEditsGrowth(benchmark::State& state) {
  engine::EngineHandle engine = engine::EngineHandle::start();
  const Bytes pdf = report(10);
  double growth = 0;
  for (auto _ : state) {
    auto info = engine.open_document_bytes(pdf, std::nullopt);
    if (!info) return state.SkipWithError(info.error().c_str());
    Bytes now = pdf;
    for (int page = 0; page < 10; ++page) {
      engine::EditStyle style;
      engine::EditRegion region = heading(now, page, style);
      auto r = engine::apply_text_edit(engine, info->doc_id, std::uint16_t(page), region,
                                       "Quarterly zebra " + std::to_string(page), style, 14.4f);
      if (!r) return state.SkipWithError(r.error().c_str());
      now = std::move(r->bytes);
    }
    growth = double(now.size()) - double(pdf.size());
    engine.close(info->doc_id);
  }
  state.counters["growth_bytes"] = growth;
  state.counters["face_bytes"] =
      double(engine::fonts::face_bytes(engine::fonts::Face::SansRegular).size());
}
BENCHMARK(BM_TenEditsGrowth)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
