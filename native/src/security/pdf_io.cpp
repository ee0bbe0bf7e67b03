/*
 * Opens a PDF from memory and refuses one whose repair has dropped its encryption, which would
 * otherwise look unprotected. After parsing, open asks whether a repair was attempted and the
 * trailer now lacks Encrypt; if so, either the key in the raw bytes or a handler dictionary among
 * the objects is enough to throw.
 */
#include "security/pdf_io.h"

#include <cstring>

namespace qv::security::pdf_io {

namespace {

bool regular_char(std::uint8_t c) { return c != 0 && !std::strchr(" \t\r\n\f()<>[]{}/%", c); }

// True when some object is a standard security handler's dictionary. An
// object that cannot be read is passed over.
bool has_handler_dict(fz_context* ctx, pdf_document* doc) {
  int len = mu::call(ctx, [&] { return pdf_xref_len(ctx, doc); });
  // Object 0 heads the free list and holds no value, so the scan starts at 1.
  for (int num = 1; num < len; ++num) {
    try {
      mu::Object obj(ctx, mu::call(ctx, [&] { return pdf_load_object(ctx, doc, num); }));
      pdf_obj* o = obj.get();
      if (mu::call(ctx, [&] {
            return pdf_name_eq(ctx, pdf_dict_get(ctx, o, PDF_NAME(Filter)), PDF_NAME(Standard)) &&
                   pdf_is_string(ctx, pdf_dict_get(ctx, o, PDF_NAME(O))) &&
                   pdf_is_string(ctx, pdf_dict_get(ctx, o, PDF_NAME(U)));
          }))
        return true;
    } catch (const mu::Error&) {
    }
  }
  return false;
}

}  // namespace

std::vector<std::size_t> encrypt_keys(const Bytes& bytes) {
  static const char kKey[] = "/Encrypt";
  const std::size_t n = sizeof kKey - 1;
  std::vector<std::size_t> at;
  // The byte after the key decides: /EncryptMetadata is rejected because M continues the name,
  // while a space, a delimiter or the end of the bytes completes it.
  for (std::size_t i = 0; i + n <= bytes.size(); ++i)
    if (std::memcmp(bytes.data() + i, kKey, n) == 0 &&
        (i + n == bytes.size() || !regular_char(bytes[i + n])))
      at.push_back(i);
  return at;
}

mu::Document open(fz_context* ctx, const Bytes& bytes) {
  // An empty vector may return a null data pointer, so a valid address goes with the length of
  // zero.
  static const unsigned char kEmpty = 0;
  const unsigned char* data = bytes.empty() ? &kEmpty : bytes.data();
  mu::Document doc = mu::open_pdf_memory(ctx, data, bytes.size());
  bool repaired = mu::call(ctx, [&] {
    return doc->repair_attempted &&
           !pdf_dict_get(ctx, pdf_trailer(ctx, doc.get()), PDF_NAME(Encrypt));
  });
  // The byte search runs first and spares loading the objects when it finds the key.
  if (repaired && (!encrypt_keys(bytes).empty() || has_handler_dict(ctx, doc.get())))
    throw mu::Error(FZ_ERROR_GENERIC, "the file is damaged and its encryption dictionary is lost");
  return doc;
}

pdf_write_options options_keeping_id(int do_encrypt) {
  pdf_write_options o = pdf_default_write_options;
  o.do_encrypt = do_encrypt;
  o.dont_regenerate_id = 1;
  return o;
}

}  // namespace qv::security::pdf_io
