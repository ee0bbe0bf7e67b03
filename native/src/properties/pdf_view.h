// Borrowed access to the objects of a parsed document, each step through
// mu::call. Pointers handed out are owned by the document.
#pragma once

#include "engine/mupdf.h"
#include "util/bytes.h"
#include "util/result.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace qv::properties {

// Bytes read as UTF-8, invalid sequences replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);
bool valid_utf8(std::string_view bytes);

class PdfView {
 public:
  PdfView(fz_context* ctx, pdf_document* doc) : ctx_(ctx), doc_(doc) {}
  fz_context* ctx() const { return ctx_; }
  pdf_document* doc() const { return doc_; }

  pdf_obj* trailer() const { return mu::call(ctx_, [&] { return pdf_trailer(ctx_, doc_); }); }
  // The catalog as a dictionary, or null.
  pdf_obj* catalog() const { return dict(get(trailer(), "Root")); }

  // The value stored under key (a reference is not followed).
  pdf_obj* get(pdf_obj* d, const char* key) const {
    return mu::call(ctx_, [&] { return pdf_dict_gets(ctx_, d, key); });
  }
  pdf_obj* resolve(pdf_obj* o) const { return mu::call(ctx_, [&] { return pdf_resolve_indirect(ctx_, o); }); }
  // A dictionary, or a reference resolving to one; else null.
  pdf_obj* dict(pdf_obj* o) const {
    pdf_obj* r = resolve(o);
    return is_dict(r) ? r : nullptr;
  }

  bool indirect(pdf_obj* o) const { return mu::call(ctx_, [&] { return pdf_is_indirect(ctx_, o); }) != 0; }
  bool is_dict(pdf_obj* o) const { return mu::call(ctx_, [&] { return pdf_is_dict(ctx_, o); }) != 0; }
  bool is_array(pdf_obj* o) const { return mu::call(ctx_, [&] { return pdf_is_array(ctx_, o); }) != 0; }
  bool is_name(pdf_obj* o) const { return mu::call(ctx_, [&] { return pdf_is_name(ctx_, o); }) != 0; }
  bool is_string(pdf_obj* o) const { return mu::call(ctx_, [&] { return pdf_is_string(ctx_, o); }) != 0; }
  bool is_int(pdf_obj* o) const { return mu::call(ctx_, [&] { return pdf_is_int(ctx_, o); }) != 0; }
  bool is_number(pdf_obj* o) const { return mu::call(ctx_, [&] { return pdf_is_number(ctx_, o); }) != 0; }
  bool is_bool(pdf_obj* o) const { return mu::call(ctx_, [&] { return pdf_is_bool(ctx_, o); }) != 0; }
  bool is_stream(pdf_obj* o) const { return mu::call(ctx_, [&] { return pdf_is_stream(ctx_, o); }) != 0; }

  // Direct values only (the caller checked the kind).
  bool direct_string(pdf_obj* o) const { return o && !indirect(o) && is_string(o); }
  bool direct_name(pdf_obj* o) const { return o && !indirect(o) && is_name(o); }

  int length(pdf_obj* o) const { return mu::call(ctx_, [&] { return pdf_array_len(ctx_, o); }); }
  pdf_obj* at(pdf_obj* a, int i) const { return mu::call(ctx_, [&] { return pdf_array_get(ctx_, a, i); }); }
  int dict_length(pdf_obj* d) const { return mu::call(ctx_, [&] { return pdf_dict_len(ctx_, d); }); }
  pdf_obj* key_at(pdf_obj* d, int i) const { return mu::call(ctx_, [&] { return pdf_dict_get_key(ctx_, d, i); }); }
  pdf_obj* value_at(pdf_obj* d, int i) const { return mu::call(ctx_, [&] { return pdf_dict_get_val(ctx_, d, i); }); }

  bool boolean(pdf_obj* o) const { return mu::call(ctx_, [&] { return pdf_to_bool(ctx_, o); }) != 0; }
  std::int64_t integer(pdf_obj* o) const { return mu::call(ctx_, [&] { return pdf_to_int64(ctx_, o); }); }
  float real(pdf_obj* o) const { return mu::call(ctx_, [&] { return pdf_to_real(ctx_, o); }); }
  int num(pdf_obj* o) const { return mu::call(ctx_, [&] { return pdf_to_num(ctx_, o); }); }
  int gen(pdf_obj* o) const { return mu::call(ctx_, [&] { return pdf_to_gen(ctx_, o); }); }

  // A name's bytes.
  std::string_view name(pdf_obj* o) const {
    const char* s = mu::call(ctx_, [&] { return pdf_to_name(ctx_, o); });
    return s ? std::string_view(s) : std::string_view();
  }
  // A string's stored bytes.
  std::string_view raw(pdf_obj* o) const {
    const char* s = mu::call(ctx_, [&] { return pdf_to_str_buf(ctx_, o); });
    std::size_t n = mu::call(ctx_, [&] { return pdf_to_str_len(ctx_, o); });
    return s ? std::string_view(s, n) : std::string_view();
  }
  // A string decoded as a PDF text string (UTF-16BE, UTF-8 or PDFDocEncoding).
  std::string text(pdf_obj* o) const {
    const char* s = mu::call(ctx_, [&] { return pdf_to_text_string(ctx_, o); });
    return s ? std::string(s) : std::string();
  }

 private:
  fz_context* ctx_;
  pdf_document* doc_;
};

// A context for this thread and the document in `bytes` (which must outlive
// them); "Could not read the PDF: …" when it cannot be parsed or still needs
// a password. The document is dropped before its context.
struct LoadedPdf {
  mu::Context context;
  mu::Document doc;
};
Result<LoadedPdf> load_for_properties(const Bytes& bytes);

}  // namespace qv::properties
