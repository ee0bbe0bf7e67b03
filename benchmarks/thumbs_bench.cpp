// thumbs_bench: page thumbnails embedded in a file, as Embed thumbnails does,
// in a fresh process that carries only the export code (so the process's
// start is not the user interface's libraries being loaded).
//
//   thumbs_bench FILE OUT
//
// QV_BENCH_THREADS, when set, is the number of page workers (else the
// machine's count). Prints the seconds from the engine's start to the
// written file.
#include "engine/engine.h"
#include "engine/page_workers.h"
#include "export/thumbs_embed.h"
#include "util/atomic_file.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

using namespace qv;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: thumbs_bench FILE OUT\n", stderr);
    return 2;
  }
  if (const char* threads = std::getenv("QV_BENCH_THREADS"))
    engine::set_page_workers(unsigned(std::strtoul(threads, nullptr, 10)));
  const auto start = std::chrono::steady_clock::now();
  std::ifstream in(argv[1], std::ios::binary);
  const Bytes bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  engine::EngineHandle engine = engine::EngineHandle::start();
  auto r = engine.run<Bytes>(engine::Queue::Background, [&](engine::EngineThread& e) {
    return exporter::thumbs_embed::embed_thumbnails(e.ctx(), bytes, false);
  });
  if (r)
    if (Status s = write_document_atomic(argv[2], *r); !s) r = Error{s.error()};
  if (!r) {
    std::fprintf(stderr, "%s\n", r.error().c_str());
    return 1;
  }
  std::printf("%.6f\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  return 0;
}
