// The last check before a rewritten PDF is answered: it must open again,
// without repair, and hold as many pages as its source.
#pragma once

#include "util/bytes.h"
#include "util/result.h"

extern "C" {
#include <mupdf/fitz.h>
}

namespace qv::exporter {

// The page count of `pdf` as MuPDF reads it; a MuPDF failure's text.
Result<int> page_count(fz_context* ctx, const Bytes& pdf);

// Ok when `out` reopens without repair with `pages` pages; else a text such
// as "the written file has 0 pages instead of 12" (without a prefix).
Status read_back(fz_context* ctx, const Bytes& out, int pages);

}  // namespace qv::exporter
