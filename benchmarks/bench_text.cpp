// Text layout and search of a whole document through EngineHandle. The
// document is QV_BENCH_PDF when set (for example LaTeX manuals merged to a
// hundred pages or more), else a generated 120-page typeset document.
#include "engine/engine.h"
#include "support/pdf_builder.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

using namespace qv;

namespace {

// A page set the way typesetters write it: words placed with TJ
// adjustments rather than spaces, a heading, two fonts.
test::PageSpec typeset_page(int n) {
  static const char* words[] = {"the", "quick", "brown", "fox", "jumps", "over", "lazy", "dog",
                                "document", "engine", "layout", "search", "page", "object"};
  std::string c = "BT /F4 14 Tf 72 740 Td (Section " + std::to_string(n) + ") Tj ET\n";
  c += "BT /F2 10 Tf 12 TL 72 715 Td\n";
  for (int line = 0; line < 52; ++line) {
    c += "[";
    for (int w = 0; w < 11; ++w) {
      c.push_back('(');
      c.append(words[(n * 7 + line * 3 + w) % 14]);
      c.push_back(')');
      if (w < 10) c += " -250 ";
    }
    c += "] TJ T*\n";
  }
  c += "ET";
  test::PageSpec p;
  p.content = c;
  p.more_fonts = true;
  return p;
}

struct Doc {
  engine::EngineHandle engine = engine::EngineHandle::start();
  engine::DocInfo info;
  std::string error;

  Doc() {
    const char* path = std::getenv("QV_BENCH_PDF");
    Result<engine::DocInfo> opened = Error{""};
    if (path && *path) {
      opened = engine.open(path, std::nullopt);
    } else {
      std::vector<test::PageSpec> pages;
      for (int i = 0; i < 120; ++i) pages.push_back(typeset_page(i));
      opened = engine.open_document_bytes(test::make_pdf(pages), std::nullopt);
    }
    if (opened) info = *opened;
    else error = opened.error();
  }
};

Doc& doc() {
  static Doc d;
  return d;
}

void BM_TextLayoutWholeDocument(benchmark::State& state) {
  Doc& d = doc();
  if (!d.error.empty()) return state.SkipWithError(d.error.c_str());
  std::uint64_t epoch = 1;
  std::size_t paragraphs = 0;
  for (auto _ : state) {
    ++epoch;  // a new epoch every round: each page is laid out afresh
    for (std::uint16_t p = 0; p < d.info.page_count; ++p) {
      auto t = d.engine.get_text_layout(d.info.doc_id, p, epoch);
      if (!t) return state.SkipWithError(t.error().c_str());
      paragraphs += t->paragraphs.size();
    }
  }
  state.counters["pages"] = d.info.page_count;
  state.counters["paragraphs"] = double(paragraphs) / double(state.iterations());
}
BENCHMARK(BM_TextLayoutWholeDocument)->Unit(benchmark::kMillisecond);

void BM_SearchWholeDocument(benchmark::State& state) {
  Doc& d = doc();
  if (!d.error.empty()) return state.SkipWithError(d.error.c_str());
  std::size_t hits = 0;
  for (auto _ : state) {
    for (std::uint16_t p = 0; p < d.info.page_count; ++p) {
      auto h = d.engine.search_page(d.info.doc_id, p, "the", {});
      if (!h) return state.SkipWithError(h.error().c_str());
      hits += h->size();
    }
  }
  state.counters["pages"] = d.info.page_count;
  state.counters["hits"] = double(hits) / double(state.iterations());
}
BENCHMARK(BM_SearchWholeDocument)->Unit(benchmark::kMillisecond);

}  // namespace
