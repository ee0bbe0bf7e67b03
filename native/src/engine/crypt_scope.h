// What a document's encryption covers.
#pragma once

#include "engine/mupdf.h"

namespace qv::engine {

// True when only embedded files are encrypted (/StmF and /StrF /Identity,
// /EFF naming a real crypt filter): the pages read without a password,
// which is asked for when such a file is read (MuPDF does not decrypt
// them itself). Throws mu::Error.
bool encrypts_attachments_only(fz_context* ctx, pdf_document* doc);

// The default write options for a plain copy of `doc`: without encryption,
// except for a document whose encryption guards only its attachments, which
// keeps it as it is (its attachments, never decrypted, read with it).
// Throws mu::Error.
pdf_write_options plain_copy_options(fz_context* ctx, pdf_document* doc);

}  // namespace qv::engine
