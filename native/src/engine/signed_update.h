// Writing a signed file without breaking its signatures: the changes go in
// an incremental update after the bytes the signatures cover, which stay as
// they are.
#pragma once

#include "util/bytes.h"

extern "C" {
#include <mupdf/pdf.h>
}

#include <cstddef>

namespace qv::engine {

// How many bytes from the start the file's signatures cover (the end of the
// farthest signed range), 0 when it holds none.
std::size_t signed_length(const Bytes& pdf);

// Whether `out`, written from `pdf`, keeps every signature of `pdf`: it
// starts with the bytes they cover.
bool keeps_signatures(const Bytes& pdf, const Bytes& out);

// Whether `doc`, opened from `pdf` and unchanged since, can take an update
// after its bytes: it was read without repair.
bool can_append_update(fz_context* ctx, pdf_document* doc);

// Call on such a document before changing it: later changes, the trailer's
// included, go into a new section that write_update writes. Throws
// mu::Error.
void begin_update(fz_context* ctx, pdf_document* doc);

// `pdf` followed by an incremental update holding the objects of `doc`
// changed since begin_update. Throws mu::Error; the answer keeps the
// signatures of `pdf` (else it throws).
Bytes write_update(fz_context* ctx, pdf_document* doc, const Bytes& pdf);

}  // namespace qv::engine
