/*
 * Builds small PDFs byte by byte and reads single facts back out of finished ones. The readers
 * that need a parser open the bytes with MuPDF in the calling thread's context and copy the result
 * out before the document closes; the header version is taken straight from the bytes.
 */
#include "security/security_test_util.h"

#include <algorithm>
#include <cstdio>

#include "engine/mupdf.h"

namespace qv::test {

namespace {

fz_context* ctx() {
  // A MuPDF context must not be used by two threads at once, so each thread clones one on first
  // use and keeps it.
  thread_local mu::Context c = mu::Context::clone_for_thread();
  return c.get();
}

// The bytes must outlive the document.
mu::Document open(const Bytes& pdf) { return mu::open_pdf_memory(ctx(), pdf.data(), pdf.size()); }

}  // namespace

std::string first_page_content(const Bytes& pdf) {
  mu::Document doc = open(pdf);
  fz_context* c = ctx();
  mu::Buffer buf(c, mu::call(c, [&] {
                   pdf_obj* page = pdf_lookup_page_obj(c, doc.get(), 0);
                   return pdf_load_stream(c, pdf_dict_get(c, page, PDF_NAME(Contents)));
                 }));
  Bytes b = mu::buffer_bytes(c, buf.get());
  return std::string(b.begin(), b.end());
}

Bytes raw_pdf(const std::vector<std::string>& bodies, const std::string& trailer,
              const std::vector<int>& gens) {
  auto gen = [&](std::size_t i) { return i < gens.size() ? gens[i] : 0; };
  std::string s = "%PDF-1.7\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    // Taken before the object is appended, so it is the offset of its first byte, as the table
    // needs.
    offsets.push_back(s.size());
    s += std::to_string(i + 1) + " " + std::to_string(gen(i)) + " obj\n" + bodies[i] + "\nendobj\n";
  }
  std::size_t xref = s.size();
  s += "xref\n0 " + std::to_string(bodies.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    // A table entry is exactly 20 bytes: 10 + 1 + 5 and the four characters of " n \n". The last
    // place is for the terminating zero.
    char line[21];
    std::snprintf(line, sizeof line, "%010zu %05d n \n", offsets[i], gen(i));
    s += line;
  }
  s += "trailer\n<</Size " + std::to_string(bodies.size() + 1) + " /Root 1 0 R " + trailer +
       ">>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return Bytes(s.begin(), s.end());
}

Bytes encrypt_entry(const Bytes& pdf, const char* key) {
  mu::Document doc = open(pdf);
  fz_context* c = ctx();
  struct Str {
    const char* p;
    std::size_t n;
  };
  Str s = mu::call(c, [&] {
    pdf_obj* v =
        pdf_dict_gets(c, pdf_dict_get(c, pdf_trailer(c, doc.get()), PDF_NAME(Encrypt)), key);
    return Str{pdf_to_str_buf(c, v), pdf_to_str_len(c, v)};
  });
  // The pointer leads into an object of the document, so the bytes are copied while doc is still
  // open.
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.p);
  return Bytes(p, p + s.n);
}

std::string header_version(const Bytes& pdf) {
  // Eight bytes hold "%PDF-" and a version such as 1.7; shorter input is taken whole.
  std::string head(pdf.begin(), pdf.begin() + std::min<std::size_t>(pdf.size(), 8));
  return head.rfind("%PDF-", 0) == 0 ? head.substr(5, 3) : "";
}

}  // namespace qv::test
