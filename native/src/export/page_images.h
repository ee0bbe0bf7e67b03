// The images a page draws as top-level page objects, decoded at their own
// resolution and PNG-encoded, with their boxes on the displayed page.
#pragma once

#include "engine/mupdf.h"
#include "export/content.h"

#include <vector>

namespace qv::exporter {

// `ctms` are the page's top-level image objects in content order (image
// matrix times the page transform, as the page object model counts them).
// Images smaller than 8 pt either way, stencil masks and images whose pixels
// cannot be had (or would exceed the engine's image limit) are left out.
// Errors: "no page {}: {}", "png: {}".
Result<std::vector<ImageBlock>> top_level_images(fz_context* ctx, pdf_document* doc, int page_index,
                                                 const std::vector<fz_matrix>& ctms);

}  // namespace qv::exporter
