#include "security/pdf_io.h"

#include <algorithm>
#include <cstring>

namespace qv::security::pdf_io {

namespace {

pdf_document* open_memory(fz_context* ctx, const unsigned char* data, std::size_t len) {
  fz_stream* stm = nullptr;
  pdf_document* doc = nullptr;
  fz_var(stm);
  fz_var(doc);
  fz_try(ctx) {
    stm = fz_open_memory(ctx, data, len);
    doc = pdf_open_document_with_stream(ctx, stm);
  }
  fz_always(ctx) { fz_drop_stream(ctx, stm); }
  fz_catch(ctx) { fz_rethrow(ctx); }
  return doc;
}

fz_buffer* write_buffer(fz_context* ctx, pdf_document* doc, const pdf_write_options* opts,
                        std::size_t reserve) {
  fz_buffer* buf = nullptr;
  fz_output* out = nullptr;
  fz_var(buf);
  fz_var(out);
  fz_try(ctx) {
    buf = fz_new_buffer(ctx, reserve);
    out = fz_new_output_with_buffer(ctx, buf);
    pdf_write_document(ctx, doc, out, opts);
    fz_close_output(ctx, out);
  }
  fz_always(ctx) { fz_drop_output(ctx, out); }
  fz_catch(ctx) {
    fz_drop_buffer(ctx, buf);
    fz_rethrow(ctx);
  }
  return buf;
}

bool regular_char(std::uint8_t c) { return c != 0 && !std::strchr(" \t\r\n\f()<>[]{}/%", c); }

// True when some object is a standard security handler's dictionary.
int has_handler_dict(fz_context* ctx, pdf_document* doc) {
  int found = 0;
  fz_var(found);
  int len = pdf_xref_len(ctx, doc);
  for (int num = 1; num < len && !found; ++num) {
    pdf_obj* obj = nullptr;
    fz_var(obj);
    fz_try(ctx) {
      obj = pdf_load_object(ctx, doc, num);
      found = pdf_name_eq(ctx, pdf_dict_get(ctx, obj, PDF_NAME(Filter)), PDF_NAME(Standard)) &&
              pdf_is_string(ctx, pdf_dict_get(ctx, obj, PDF_NAME(O))) &&
              pdf_is_string(ctx, pdf_dict_get(ctx, obj, PDF_NAME(U)));
    }
    fz_always(ctx) { pdf_drop_obj(ctx, obj); }
    fz_catch(ctx) {}
  }
  return found;
}

}  // namespace

std::vector<std::size_t> encrypt_keys(const Bytes& bytes) {
  static const char kKey[] = "/Encrypt";
  const std::size_t n = sizeof kKey - 1;
  std::vector<std::size_t> at;
  for (std::size_t i = 0; i + n <= bytes.size(); ++i)
    if (std::memcmp(bytes.data() + i, kKey, n) == 0 &&
        (i + n == bytes.size() || !regular_char(bytes[i + n])))
      at.push_back(i);
  return at;
}

mu::Document open(fz_context* ctx, const Bytes& bytes) {
  static const unsigned char kEmpty = 0;
  const unsigned char* data = bytes.empty() ? &kEmpty : bytes.data();
  mu::Document doc(ctx, mu::call(ctx, [&] { return open_memory(ctx, data, bytes.size()); }));
  bool repaired = mu::call(ctx, [&] {
    return doc->repair_attempted &&
           !pdf_dict_get(ctx, pdf_trailer(ctx, doc.get()), PDF_NAME(Encrypt));
  });
  if (repaired && (!encrypt_keys(bytes).empty() ||
                   mu::call(ctx, [&] { return has_handler_dict(ctx, doc.get()); })))
    throw mu::Error(FZ_ERROR_GENERIC, "the file is damaged and its encryption dictionary is lost");
  return doc;
}

Bytes write(fz_context* ctx, pdf_document* doc, const pdf_write_options& opts,
            std::size_t reserve) {
  reserve = std::max<std::size_t>(reserve, 1);
  mu::Buffer buf(ctx, mu::call(ctx, [&] { return write_buffer(ctx, doc, &opts, reserve); }));
  return mu::buffer_bytes(ctx, buf.get());
}

pdf_write_options options_keeping_id(int do_encrypt) {
  pdf_write_options o = pdf_default_write_options;
  o.do_encrypt = do_encrypt;
  o.dont_regenerate_id = 1;
  return o;
}

}  // namespace qv::security::pdf_io
