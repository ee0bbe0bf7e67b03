// ocr_bench: text recognition of one page image exactly as ocr_recognize
// runs it, so that its time can be compared with the tesseract command.
//
//   ocr_bench IMAGE   recognises the image; prints the lines and their words
#include "ocr/recognize.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: ocr_bench IMAGE\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  qv::Bytes image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto lines = qv::ocr::recognize_png(image);
  if (!lines) {
    std::printf("%s\n", lines.error().c_str());
    return 1;
  }
  std::size_t words = 0;
  for (const auto& line : *lines) {
    std::istringstream split(line.text);
    for (std::string w; split >> w;) ++words;
  }
  std::printf("%zu lines, %zu words\n", lines->size(), words);
  return 0;
}
