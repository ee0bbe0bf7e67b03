// Writing a document as the viewer reads it: an object that does not read
// (a syntax error, a key that is not a name) is null to the viewer, while
// MuPDF's writer stops at it.
#pragma once

#include "util/bytes.h"

extern "C" {
#include <mupdf/pdf.h>
}

#include <atomic>
#include <cstddef>
#include <vector>

namespace qv::engine {

// The numbers of the objects of `doc` that do not read. Throws mu::Error.
std::vector<int> unreadable_objects(fz_context* ctx, pdf_document* doc);

// Replaces each object of `doc` that does not read with null, as readers
// take it, except the encryption dictionary; answers how many were replaced.
int null_unreadable_objects(fz_context* ctx, pdf_document* doc);

// mu::write_pdf of `doc`, without references to objects the file does not
// hold, a malformed /ID or a catalog /Version below the header's
// (drop_missing_references, drop_malformed_id, drop_version_below_header);
// when the writer stops at an object it cannot read,
// those objects become null and the document is written again. Other
// failures throw as mu::write_pdf does.
Bytes write_as_shown(fz_context* ctx, pdf_document* doc, const pdf_write_options& opts, std::size_t reserve,
                     const std::atomic<bool>* stop = nullptr);

}  // namespace qv::engine
