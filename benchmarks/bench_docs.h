// Documents the benchmarks make.
#pragma once

#include "support/pdf_builder.h"
#include "util/bytes.h"

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace qv::bench {

constexpr std::size_t kMB = 1000 * 1000;

// A xorshift generator with a fixed seed: the same bytes in every run, and hardly compressible.
// The seed must not be zero, because the shifts and xors would then give zero for ever.
inline Bytes noise(std::size_t n) {
  Bytes b(n);
  std::uint32_t x = 2463534242u;
  for (auto& v : b) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    v = std::uint8_t(x);
  }
  return b;
}

// A one-page PDF carrying a scanned-page-sized image of about `size` bytes.
inline Bytes big_pdf(std::size_t size) {
  // Finds the largest square of three-byte pixels that fits in `size`, and at least one pixel. For
  // 100,000,000 bytes the side is 5773, which makes 99,982,587 bytes of image.
  int side = 1;
  while (std::size_t(side + 1) * (side + 1) * 3 <= size) ++side;
  Bytes image = noise(std::size_t(side) * side * 3);
  std::string out = "%PDF-1.7\n";
  std::vector<std::size_t> offsets;
  // Numbers an object by the count of offsets so far, so objects must be added in the order that
  // the references written into them ("2 0 R", "5 0 R") expect.
  auto object = [&](const std::string& body) {
    offsets.push_back(out.size());
    out += std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
  };
  object("<</Type/Catalog/Pages 2 0 R>>");
  object("<</Type/Pages/Kids[3 0 R]/Count 1>>");
  object("<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]/Resources<</XObject<</Im1 4 0 R>>>>/Contents 5 0 R>>");
  // The image is written by hand to append its raw bytes, but still records its offset, so the
  // contents that follow become object 5.
  offsets.push_back(out.size());
  out += "4 0 obj\n<</Type/XObject/Subtype/Image/Width " + std::to_string(side) + "/Height " +
         std::to_string(side) + "/ColorSpace/DeviceRGB/BitsPerComponent 8/Length " +
         std::to_string(image.size()) + ">>\nstream\n";
  out.append(reinterpret_cast<const char*>(image.data()), image.size());
  out += "\nendstream\nendobj\n";
  std::string content = "q 612 0 0 792 0 0 cm /Im1 Do Q";
  object("<</Length " + std::to_string(content.size()) + ">>\nstream\n" + content + "\nendstream");
  std::size_t xref = out.size();
  // One entry more than the objects, for the free entry 0.
  out += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t off : offsets) {
    char line[32];
    // A cross-reference entry must be exactly 20 bytes, which is why a space stands before the
    // newline.
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
    out += line;
  }
  out += "trailer\n<</Size " + std::to_string(offsets.size() + 1) + "/Root 1 0 R>>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return Bytes(out.begin(), out.end());
}

// A page of running text, like a page of a report.
inline test::PageSpec prose_page(int n) {
  // The ' operator moves down 12 points before it shows its line, so the 55 lines run from y = 728
  // to y = 80.
  std::string content = "BT /F1 10 Tf 12 TL 56 740 Td ";
  for (int line = 0; line < 55; ++line)
    content += "(Line " + std::to_string(line) + " of page " + std::to_string(n) +
               ": the quick brown fox jumps over the lazy dog, 0123456789.) '\n";
  content += "ET";
  test::PageSpec p;
  p.content = content;
  return p;
}

// A report of `pages` prose pages, made once.
inline const Bytes& prose_document(int pages) {
  // References to map elements stay valid when others are added, so documents returned earlier can
  // still be used.
  static std::map<int, Bytes> cache;
  auto it = cache.find(pages);
  if (it != cache.end()) return it->second;
  std::vector<test::PageSpec> specs;
  for (int i = 0; i < pages; ++i) specs.push_back(prose_page(i));
  return cache.emplace(pages, test::make_pdf(specs)).first->second;
}

inline const Bytes& document_100mb() {
  static const Bytes doc = big_pdf(100 * kMB);
  return doc;
}

}  // namespace qv::bench
