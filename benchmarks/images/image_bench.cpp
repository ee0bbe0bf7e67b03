// image_bench: one image file made into a PDF exactly as image_to_pdf does
// it, with the time it took and the process's peak memory.
//
//   image_bench IMAGE OUT.pdf
#include "create/image_pdf.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: image_bench IMAGE OUT.pdf\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  qv::Bytes image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto start = std::chrono::steady_clock::now();
  auto pdf = qv::create::image_to_pdf(image);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  if (!pdf) {
    std::printf("refused in %.2f s, peak %ld MB: %s\n", seconds, usage.ru_maxrss / 1024, pdf.error().c_str());
    return 1;
  }
  std::ofstream(argv[2], std::ios::binary).write(reinterpret_cast<const char*>(pdf->data()), std::streamsize(pdf->size()));
  std::printf("%.2f s, peak %ld MB, %zu bytes\n", seconds, usage.ru_maxrss / 1024, pdf->size());
  return 0;
}
