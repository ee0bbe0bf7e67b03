// Writing a PDF with object streams and a cross-reference stream, which
// MuPDF's own writer cannot do: every non-stream object of generation 0 is
// packed into Flate-compressed object streams; streams are copied as stored.
#pragma once

#include "util/bytes.h"

extern "C" {
#include <mupdf/pdf.h>
}

namespace qv::exporter {

struct ObjectStreamOptions {
  int per_stream = 100;  // objects in one object stream, at most
  int level = 6;         // zlib level of object and cross-reference streams
};

// The whole of `doc` (not encrypted) as a new file of at least version 1.5.
// Throws mu::Error on a MuPDF failure and std::runtime_error for a document
// this writer does not handle (an encrypted one).
Bytes write_with_object_streams(fz_context* ctx, pdf_document* doc, const ObjectStreamOptions& options = {});

}  // namespace qv::exporter
