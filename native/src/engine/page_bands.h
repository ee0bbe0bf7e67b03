// Where a recorded page may be cut into bands of rows without changing a
// pixel of it.
#pragma once

#include "engine/mupdf.h"

#include <vector>

namespace qv::engine {

// The ends of the bands a recorded page (drawn with ctm into `height` rows)
// is drawn in, in order, the last being height; each band about band_rows
// rows. MuPDF re-clips what a band's edge cuts (slanted and curved edges,
// dashes, images, shadings, large glyphs, tiles), which moves their pixels,
// so no cut crosses such an object: only glyphs from the glyph cache and
// axis-aligned fills and strokes may be cut. A page with no such place to
// cut, or whose list cannot be read, is one band.
std::vector<int> band_ends(fz_context* ctx, fz_display_list* list, fz_matrix ctm, int height, int band_rows);

// A device that passes everything on to target (which the caller keeps
// and drops), except the glyphs of filled text that cannot reach device
// rows [top, bottom): a band then looks up only its own glyphs. ctm takes
// what is run through it to device pixels. Throws mu::Error.
fz_device* new_band_device(fz_context* ctx, fz_device* target, fz_matrix ctm, int top, int bottom);

}  // namespace qv::engine
