// MuPDF renumbers a document's references on a garbage-collecting write by
// walking every object's direct dictionaries and arrays in place: one direct
// container held by two parents is renumbered twice and ends up naming the
// wrong objects. Writers that renumber call this first.
#pragma once

extern "C" {
#include <mupdf/pdf.h>
}

namespace qv::exporter {

// Gives every direct dictionary or array that more than one parent holds
// (among the loaded objects and the trailer) its own deep copy. Throws
// mu::Error.
void unshare_direct_objects(fz_context* ctx, pdf_document* doc);

}  // namespace qv::exporter
