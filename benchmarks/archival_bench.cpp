// Converts one PDF to PDF/A-2b, PDF/X-4 or PDF/E-1 and prints the seconds it
// took (read and write excluded):
//   archival_bench IN.pdf OUT.pdf [pdf_a|pdf_x|pdf_e]
#include "engine/mupdf.h"
#include "export/archival.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

using namespace qv;

// Exits with 2 when a path is missing, 1 when the conversion fails and 0 once the seconds are
// printed.
int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: archival_bench IN.pdf OUT.pdf [pdf_a|pdf_x|pdf_e]\n");
    return 2;
  }
  // Anything but pdf_x or pdf_e in the third place, a misspelt name included, selects PDF/A.
  const std::string format = argc > 3 ? argv[3] : "pdf_a";
  exporter::ExportFormat f = format == "pdf_x"   ? exporter::ExportFormat::PdfX
                             : format == "pdf_e" ? exporter::ExportFormat::PdfE
                                                 : exporter::ExportFormat::PdfA;
  std::ifstream in(argv[1], std::ios::binary);
  Bytes input((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  mu::Context ctx = mu::Context::clone_for_thread();
  // The clock starts once the input is in memory and the context cloned, and is read again before
  // the output is opened, so only convert() is timed.
  const auto start = std::chrono::steady_clock::now();
  auto out = exporter::archival::convert(ctx.get(), input, f, {}, {});
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Checked before OUT is opened, so a failed conversion leaves an existing file there untouched.
  if (!out) {
    std::fprintf(stderr, "%s\n", out.error().c_str());
    return 1;
  }
  std::ofstream(argv[2], std::ios::binary).write(reinterpret_cast<const char*>(out->data()), std::streamsize(out->size()));
  std::printf("%.4f\n", seconds);
  return 0;
}
