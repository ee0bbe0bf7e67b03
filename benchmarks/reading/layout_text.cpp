// layout_text: the text of a file's pages as the engine's layout reads them
// (what the viewer selects and the content exports write), paragraph after
// paragraph, a form feed between pages.
//
//   layout_text FILE [PAGE]
//
// PAGE (from 1) prints that page only. benchmarks/reading/run.sh sets it
// beside the text exports and pdftotext.
#include "engine/engine.h"

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace qv;

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fputs("usage: layout_text FILE [PAGE]\n", stderr);
    return 2;
  }
  engine::EngineHandle engine = engine::EngineHandle::start();
  auto opened = engine.open(argv[1], std::nullopt);
  if (!opened) {
    std::fprintf(stderr, "%s\n", opened.error().c_str());
    return 1;
  }
  std::size_t first = 0, last = opened->page_count;
  if (argc == 3) {
    first = std::size_t(std::strtoul(argv[2], nullptr, 10)) - 1;
    last = first + 1;
  }
  for (std::size_t p = first; p < last && p < opened->page_count; ++p) {
    auto layout = engine.get_text_layout(opened->doc_id, std::uint16_t(p), 1);
    if (!layout) {
      std::fprintf(stderr, "page %zu: %s\n", p + 1, layout.error().c_str());
      return 1;
    }
    if (p > first) std::fputs("\f\n", stdout);
    for (const auto& para : layout->paragraphs) {
      for (const auto& line : para.lines) std::printf("%s\n", line.text.c_str());
      std::fputs("\n", stdout);
    }
  }
  return 0;
}
