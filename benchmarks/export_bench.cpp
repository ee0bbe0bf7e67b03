// export_bench: one export of a file as the program's first after start: a
// fresh process, a fresh engine, no page read before.
//
//   export_bench FILE FORMAT OUT [DPI]
//
// FORMAT is a format's name on the bridge ("txt", "xlsx", ...), or
// "thumbnails" for the document with page thumbnails embedded; the PDF
// formats (and those reading the structure tree) export the file's own
// bytes, as a document with no edits does.
// DPI is the resolution of the formats that draw pages (150 when absent).
// QV_BENCH_THREADS, when set, is the number of page workers (else the
// machine's count).
// Prints the seconds from the engine's start to the written file, then any
// notes of the result; the book benchmark runs it beside pdftotext.
#include "engine/engine.h"
#include "engine/engine_thread.h"
#include "engine/page_workers.h"
#include "export/run.h"
#include "export/thumbs_embed.h"
#include "util/atomic_file.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
  if (std::strcmp(argv[2], "thumbnails") == 0) {
    const auto start = std::chrono::steady_clock::now();
    std::ifstream in(argv[1], std::ios::binary);
    const Bytes bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    engine::EngineHandle engine = engine::EngineHandle::start();
    auto r = engine.run<Bytes>(engine::Queue::Background, [&](engine::EngineThread& e) {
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
  const auto start = std::chrono::steady_clock::now();
  engine::EngineHandle engine = engine::EngineHandle::start();
  auto opened = engine.open(argv[1], std::nullopt);
  if (!opened) {
    std::fprintf(stderr, "%s\n", opened.error().c_str());
    return 1;
  }
  req.doc_id = opened->doc_id;
  if (exporter::needs_session_bytes(req.format)) {
    std::ifstream in(argv[1], std::ios::binary);
    req.session_bytes = Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  auto r = engine.run_job<exporter::ExportResult>(
      engine::Queue::Interactive, {},
      [&](engine::EngineThread& e, const engine::JobControl& job) { return exporter::run(e, req, job); });
  if (!r) {
    std::fprintf(stderr, "%s\n", r.error().c_str());
    return 1;
  }
  std::printf("%.6f\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  for (const std::string& note : r->notes) std::printf("note: %s\n", note.c_str());
  return 0;
}
