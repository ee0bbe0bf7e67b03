// Reading an object MuPDF's parser refuses, as other readers read it: a
// token that has no place where it stands is passed over, so one damaged
// byte in an entry costs that entry, not the whole object (and a page with
// a damaged /ProcSet is still a page).
#pragma once

#include "engine/mupdf.h"

namespace qv::engine {

// When object `num` is stored in the file itself and MuPDF cannot read it,
// reads it again leniently and puts what it holds in its place. Answers
// whether it did. Throws mu::Error.
bool reread_leniently(fz_context* ctx, pdf_document* doc, int num);

}  // namespace qv::engine
