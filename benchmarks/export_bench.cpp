// export_bench: one export of a file as the program's first after start: a
// fresh process, a fresh engine, no page read before.
//
//   export_bench FILE FORMAT OUT [DPI]
//
// FORMAT is a format's name on the bridge ("txt", "xlsx", ...), or
// "thumbnails" for the document with page thumbnails embedded, "portfolio"
// for a portfolio of the file, "print" for every page's sheet on Letter
// paper (OUT is not written), "view" for every page drawn for the viewer
// at DPI, or "archival_picture" for every page's content drawn as an archival
// copy draws it, at DPI; the PDF formats (and those reading the structure
// tree) export the file's own bytes, as a document with no edits does.
// DPI is the resolution of the formats that draw pages (150 when absent).
// QV_BENCH_THREADS, when set, is the number of page workers (else the
// machine's count).
// Prints the seconds from the engine's start to the written file, then any
// notes of the result; the book benchmark runs it beside pdftotext.
//
// export_bench links the engine and the exports alone, so that its start is
// that of a program doing the export; "print" and "portfolio" need the host's
// printing and the document creation (GTK and the web view) and are run by
// export_bench_host, the same program built with them.
#ifdef QV_BENCH_HOST
#include "create/portfolio.h"
#include "lib/host/print_job.h"
#endif
#include "engine/engine.h"
#include "engine/engine_thread.h"
#include "engine/page_picture.h"
#include "engine/page_workers.h"
#include "engine/render_budget.h"
#include "export/run.h"
#include "export/thumbs_embed.h"
#include "util/atomic_file.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <fstream>
#include <iterator>
#include <string>

using namespace qv;

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fputs("usage: export_bench FILE FORMAT OUT [DPI]\n", stderr);
    return 2;
  }
  if (const char* threads = std::getenv("QV_BENCH_THREADS"))
    engine::set_page_workers(unsigned(std::strtoul(threads, nullptr, 10)));
  exporter::ExportRequest req;
  if (argc == 5) req.options.dpi = std::uint32_t(std::strtoul(argv[4], nullptr, 10));
  const bool thumbnails = std::strcmp(argv[2], "thumbnails") == 0;
  const bool print = std::strcmp(argv[2], "print") == 0;
#ifndef QV_BENCH_HOST
  if (print || std::strcmp(argv[2], "portfolio") == 0) {
    std::fprintf(stderr, "%s: run by export_bench_host\n", argv[2]);
    return 2;
  }
#endif
  if (thumbnails || std::strcmp(argv[2], "portfolio") == 0) {
    const auto start = std::chrono::steady_clock::now();
    std::ifstream in(argv[1], std::ios::binary);
    const Bytes bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    engine::EngineHandle engine = engine::EngineHandle::start();
    auto r = engine.run<Bytes>(engine::Queue::Background, [&](engine::EngineThread& e) {
#ifdef QV_BENCH_HOST
      if (!thumbnails) return create::build_portfolio(e.ctx(), {{"item.pdf", bytes}}, {});
#endif
      return exporter::thumbs_embed::embed_thumbnails(e.ctx(), bytes, false);
    });
    if (r) {
      if (Status s = write_document_atomic(argv[3], *r); !s) r = Error{s.error()};
    }
    if (!r) {
      std::fprintf(stderr, "%s\n", r.error().c_str());
      return 1;
    }
    std::printf("%.6f\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    return 0;
  }
  const auto start = std::chrono::steady_clock::now();
  engine::EngineHandle engine = engine::EngineHandle::start();
  auto opened = engine.open(argv[1], std::nullopt);
  if (!opened) {
    std::fprintf(stderr, "%s\n", opened.error().c_str());
    return 1;
  }
  const bool archival = std::strcmp(argv[2], "archival_picture") == 0;
  if (print || archival || std::strcmp(argv[2], "view") == 0) {
    const double dpi = argc == 5 ? std::strtod(argv[4], nullptr) : 150.0;
    // The sheets are drawn from one copy of the document, as a print run's
    // drawing thread draws them.
    std::optional<engine::DocCopy> copy;
    if (print) {
      auto source = engine.run<engine::DocSource>(engine::Queue::Interactive, [&](engine::EngineThread& e) {
        return engine::DocSource::of(e, opened->doc_id);
      });
      auto opened_copy = source ? engine::DocCopy::open(*source) : Result<engine::DocCopy>(Error{source.error()});
      if (!opened_copy) {
        std::fprintf(stderr, "%s\n", opened_copy.error().c_str());
        return 1;
      }
      copy.emplace(std::move(opened_copy).value());
    }
    for (std::uint16_t i = 0; i < opened->page_count; ++i) {
      const engine::PageSize size = opened->page_sizes.at(i);
      Status drawn = ok_status();
      if (archival) {
        auto image = engine.run<int>(engine::Queue::Interactive, [&](engine::EngineThread& e) -> Result<int> {
          engine::PictureDraw how;
          how.annotations = false;
          auto drawn = engine::page_picture_at_dpi(e.ctx(), e.find(opened->doc_id)->pdf(), i,
                                                   engine::Picture::Archival, dpi, how);
          if (!drawn) return Error{drawn.error()};
          return 0;
        });
        if (!image) drawn = Error{image.error()};
      } else if (print) {
#ifdef QV_BENCH_HOST
        auto image = lib::print_picture(*copy, {i, size.width_pts, size.height_pts}, 612, 792);
        if (!image) drawn = Error{image.error()};
#endif
      } else {
        const auto width = std::uint32_t(std::max(1.0, size.width_pts / 72.0 * dpi));
        auto png = engine.render_page(opened->doc_id, i, width);
        if (!png) drawn = Error{png.error()};
      }
      if (!drawn) {
        std::fprintf(stderr, "page %d: %s\n", i + 1, drawn.error().c_str());
        return 1;
      }
    }
    std::printf("%.6f\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    return 0;
  }
  bool known = false;
  for (std::size_t i = 0; i < exporter::kFormatNames.size(); ++i)
    if (std::strcmp(argv[2], exporter::kFormatNames[i]) == 0) {
      req.format = exporter::ExportFormat(i);
      known = true;
    }
  if (!known) {
    std::fprintf(stderr, "unknown format %s\n", argv[2]);
    return 2;
  }
  req.out_path = argv[3];
  req.doc_id = opened->doc_id;
  if (exporter::needs_session_bytes(req.format)) {
    std::ifstream in(argv[1], std::ios::binary);
    req.session_bytes = Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  auto r = engine.run_job<exporter::ExportResult>(
      engine::Queue::Interactive, {},
      [&](engine::EngineThread& e, const engine::JobControl& job) {
        // Within a job's budget, as the program runs its exports.
        engine::JobBudget budget(job.cancel, engine::job_memory(req.session_bytes ? req.session_bytes->size() : 0));
        return exporter::run(e, req, job);
      });
  if (!r) {
    std::fprintf(stderr, "%s\n", r.error().c_str());
    return 1;
  }
  std::printf("%.6f\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  for (const std::string& note : r->notes) std::printf("note: %s\n", note.c_str());
  return 0;
}
