/*
 * Reads the trailer's encryption dictionary to learn whether embedded files alone are encrypted,
 * which decides if a plain copy keeps its encryption.
 */
#include "engine/crypt_scope.h"

namespace qv::engine {

bool encrypts_attachments_only(fz_context* ctx, pdf_document* doc) {
  return mu::call(ctx, [&] {
    pdf_obj* enc = pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Encrypt));
    // Crypt filters begin at V 4, so an unencrypted document, or one with V 2, answers false.
    if (!pdf_is_dict(ctx, enc) || pdf_dict_get_int(ctx, enc, PDF_NAME(V)) < 4) return false;
    // A filter name other than /Identity, absent meaning /Identity.
    auto real = [&](pdf_obj* name) { return name && !pdf_name_eq(ctx, name, PDF_NAME(Identity)); };
    if (real(pdf_dict_get(ctx, enc, PDF_NAME(StmF))) || real(pdf_dict_get(ctx, enc, PDF_NAME(StrF))))
      return false;
    // An absent /EFF means the /StmF filter, which is /Identity by now, so false is right.
    return real(pdf_dict_gets(ctx, enc, "EFF"));
  });
}

pdf_write_options plain_copy_options(fz_context* ctx, pdf_document* doc) {
  pdf_write_options opts = pdf_default_write_options;
  opts.do_encrypt = encrypts_attachments_only(ctx, doc) ? PDF_ENCRYPT_KEEP : PDF_ENCRYPT_NONE;
  return opts;
}

}  // namespace qv::engine
