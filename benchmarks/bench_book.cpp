// Text layout of every page, and the first plain-text export, of a 352-page
// book in a fresh engine, beside pdftotext on the same file in the same run.
// The layout is measured twice: a request per page from another thread, as
// the viewer asks (each answer a copy handed across), and every page in one
// job on the engine thread, as an export reads them ("engine_layout"). The
// txt export is measured in a fresh engine of this process ("txt") and in a
// fresh process (export_bench: "txt_process" from its start to its exit,
// "txt_fresh" as it times itself from the engine's start to the written
// file, without the loading of the program).
// The book is QV_BENCH_BOOK when set, else one LibreOffice makes (chapters
// of prose, about 350 pages), else 352 generated prose pages. Counters
// "vs_pdftotext": our time over pdftotext's (below 1 is faster); each round
// opens the file afresh, so no page has been read before. The "cpu" counters
// compare the processor time used (this process's against pdftotext's), which
// other work on a busy machine changes less than the time taken.
#include "bench_docs.h"
#include "engine/engine.h"
#include "engine/engine_thread.h"
#include "engine/page_text.h"
#include "export/run.h"
#include "support/run.h"
#include "support/text_compare.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

using namespace qv;

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

double cpu_seconds(int who) {
  rusage u{};
  getrusage(who, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// 60 chapters of 48 paragraphs of prose, as LibreOffice Writer sets them.
bool libreoffice_book(const test::TempDir& dir, const std::string& pdf) {
  static const char* words[] = {"harbour", "town",   "ferry", "winter", "bakery", "dawn",    "village", "council",
                                "festival", "apples", "nets",  "river",  "lane",   "quay",    "chapel",  "choir",
                                "evening", "market", "bread", "the",    "a",      "of",      "and",     "to",
                                "in",      "was",    "for",   "on",     "with",   "by",      "at",      "from",
                                "that",    "which",  "but",   "not",    "were",   "their",   "would",   "after"};
  std::mt19937 random(7);
  std::string body;
  for (int chapter = 1; chapter <= 60; ++chapter) {
    body += "<text:h text:outline-level=\"1\">Chapter " + std::to_string(chapter) + "</text:h>";
    for (int p = 0; p < 48; ++p) {
      body += "<text:p>";
      int n = 60 + int(random() % 81);
      for (int w = 0; w < n; ++w) body += std::string(w ? " " : "") + words[random() % std::size(words)];
      body += ".</text:p>";
    }
  }
  std::string fodt =
      R"(<?xml version="1.0" encoding="UTF-8"?><office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0")"
      R"( xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" office:version="1.2")"
      R"( office:mimetype="application/vnd.oasis.opendocument.text"><office:body><office:text>)" +
      body + "</office:text></office:body></office:document>";
  test::write_file(dir.file("book.fodt"), Bytes(fodt.begin(), fodt.end()));
  test::Run r = test::run({"soffice", "-env:UserInstallation=file://" + dir.file("profile"), "--headless",
                           "--convert-to", "pdf", "--outdir", dir.path(), dir.file("book.fodt")});
  return r.status == 0 && std::filesystem::exists(pdf);
}

void BM_BookLayoutAndTxtExportBesidePdftotext(benchmark::State& state) {
  test::TempDir dir;
  const char* given = std::getenv("QV_BENCH_BOOK");
  std::string pdf = given && *given ? given : dir.file("book.pdf");
  if (!(given && *given) && !libreoffice_book(dir, pdf)) test::write_file(pdf, bench::prose_document(352));

  double layout = 0, txt = 0, theirs = 0, layout_cpu = 0, txt_cpu = 0, theirs_cpu = 0, in_engine = 0;
  double process = 0, process_cpu = 0, fresh = 0;
  std::uint16_t pages = 0;
  for (auto _ : state) {
    {
      engine::EngineHandle engine = engine::EngineHandle::start();
      auto t = Clock::now();
      double c = cpu_seconds(RUSAGE_SELF);
      auto opened = engine.open(pdf, std::nullopt);
      if (!opened) return state.SkipWithError(opened.error().c_str());
      pages = opened->page_count;
      for (std::uint16_t p = 0; p < pages; ++p) {
        auto l = engine.get_text_layout(opened->doc_id, p, 1);
        if (!l) return state.SkipWithError(l.error().c_str());
      }
      layout += seconds_since(t);
      layout_cpu += cpu_seconds(RUSAGE_SELF) - c;
    }
    {
      engine::EngineHandle engine = engine::EngineHandle::start();
      auto t = Clock::now();
      auto opened = engine.open(pdf, std::nullopt);
      if (!opened) return state.SkipWithError(opened.error().c_str());
      auto all = engine.run<Unit>(engine::Queue::Interactive, [&](engine::EngineThread& e) -> Status {
        for (std::uint16_t p = 0; p < opened->page_count; ++p)
          if (auto l = engine::get_text_layout(e, opened->doc_id, p, 1); !l) return Error{l.error()};
        return Unit{};
      });
      if (!all) return state.SkipWithError(all.error().c_str());
      in_engine += seconds_since(t);
    }
    {
      engine::EngineHandle engine = engine::EngineHandle::start();
      auto t = Clock::now();
      double c = cpu_seconds(RUSAGE_SELF);
      auto opened = engine.open(pdf, std::nullopt);
      if (!opened) return state.SkipWithError(opened.error().c_str());
      exporter::ExportRequest req;
      req.doc_id = opened->doc_id;
      req.format = exporter::ExportFormat::Txt;
      req.out_path = dir.file("ours.txt");
      auto r = engine.run_job<exporter::ExportResult>(
          engine::Queue::Interactive, {},
          [&](engine::EngineThread& e, const engine::JobControl& job) { return exporter::run(e, req, job); });
      if (!r) return state.SkipWithError(r.error().c_str());
      txt += seconds_since(t);
      txt_cpu += cpu_seconds(RUSAGE_SELF) - c;
    }
    {
      auto t = Clock::now();
      double c = cpu_seconds(RUSAGE_CHILDREN);
      test::Run child = test::run({QV_EXPORT_BENCH, pdf, "txt", dir.file("process.txt")});
      process += seconds_since(t);
      process_cpu += cpu_seconds(RUSAGE_CHILDREN) - c;
      if (child.status != 0) return state.SkipWithError(child.out.c_str());
      fresh += std::stod(child.out);
    }
    auto t = Clock::now();
    double c = cpu_seconds(RUSAGE_CHILDREN);
    test::Run p = test::run({"pdftotext", pdf, dir.file("theirs.txt")});
    theirs += seconds_since(t);
    theirs_cpu += cpu_seconds(RUSAGE_CHILDREN) - c;
    if (p.status != 0) return state.SkipWithError(p.out.c_str());
  }
  // The words pdftotext finds, found in ours: the export is the whole text.
  auto text = [&](const char* name) {
    Bytes b = test::read_file(dir.file(name));
    return test::words_of(std::string(b.begin(), b.end()));
  };
  state.counters["txt_word_recall"] = test::word_match(text("theirs.txt"), text("process.txt"));
  const double n = double(state.iterations());
  state.counters["pages"] = pages;
  state.counters["layout_ms"] = layout * 1000 / n;
  state.counters["txt_ms"] = txt * 1000 / n;
  state.counters["pdftotext_ms"] = theirs * 1000 / n;
  state.counters["layout_vs_pdftotext"] = layout / theirs;
  state.counters["engine_layout_ms"] = in_engine * 1000 / n;
  state.counters["engine_layout_vs_pdftotext"] = in_engine / theirs;
  state.counters["txt_vs_pdftotext"] = txt / theirs;
  state.counters["layout_cpu_vs_pdftotext"] = layout_cpu / theirs_cpu;
  state.counters["txt_cpu_vs_pdftotext"] = txt_cpu / theirs_cpu;
  state.counters["txt_process_ms"] = process * 1000 / n;
  state.counters["txt_process_vs_pdftotext"] = process / theirs;
  state.counters["txt_process_cpu_vs_pdftotext"] = process_cpu / theirs_cpu;
  state.counters["txt_fresh_ms"] = fresh * 1000 / n;
  state.counters["txt_fresh_vs_pdftotext"] = fresh / theirs;
}
BENCHMARK(BM_BookLayoutAndTxtExportBesidePdftotext)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
