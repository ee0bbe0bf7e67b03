/*
 * Measures pictures without MuPDF: a PDF goes through a scratch folder to pdfimages, whose listing
 * is parsed, while a PNG's size is read straight from its bytes.
 */
#include "support/pictures.h"

#include "support/pdf_builder.h"
#include "support/run.h"

#include <cstdio>
#include <sstream>
#include <string>

namespace qv::test {

std::vector<std::pair<int, int>> pdf_image_sizes(const Bytes& pdf) {
  TempDir dir;
  write_file(dir.file("in.pdf"), pdf);
  std::vector<std::pair<int, int>> sizes;
  std::istringstream lines(run({"pdfimages", "-list", dir.file("in.pdf")}).out);
  std::string line;
  while (std::getline(lines, line)) {
    int page = 0, num = 0, w = 0, h = 0;
    char type[16];
    // The listing's heading and dashed rule hold no number at their start, so they fail the match
    // and add nothing.
    if (std::sscanf(line.c_str(), "%d %d %15s %d %d", &page, &num, type, &w, &h) == 5) sizes.emplace_back(w, h);
  }
  return sizes;
}

std::pair<int, int> png_size(const Bytes& png) {
  static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // 24 bytes reach just past the two four-byte sizes at 16 and 20.
  if (png.size() < 24 || !std::equal(kSignature, kSignature + 8, png.begin())) return {0, 0};
  auto be32 = [&](std::size_t at) {
    return int(std::uint32_t(png[at]) << 24 | std::uint32_t(png[at + 1]) << 16 | std::uint32_t(png[at + 2]) << 8 |
               png[at + 3]);
  };
  return {be32(16), be32(20)};
}

}  // namespace qv::test
