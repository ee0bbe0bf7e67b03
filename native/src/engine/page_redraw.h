// Drawing a page whose content fails on an image MuPDF cannot load, or on
// a Type 3 font whose glyphs draw themselves.
#pragma once

#include "engine/mupdf.h"

namespace qv::engine {

// Images of more samples than this are left out of drawings: MuPDF reads an
// image's every sample however small it is drawn, and looks at no deadline
// meanwhile, so one such image held the engine well past a render's time.
inline constexpr double kMaxDrawnPixels = 1e9;

// True when an image of the page's resources declares more than
// kMaxDrawnPixels. Throws mu::Error.
bool has_oversized_images(fz_context* ctx, pdf_page* page);

// Draws the page (content, annotations, widgets) with ctm as pdf_run_page
// does, leaving out the images of its resources that cannot be loaded or
// are past kMaxDrawnPixels. Answers how many were left out; with none, it
// draws nothing and answers 0. Throws mu::Error.
int draw_without_bad_images(fz_context* ctx, pdf_page* page, fz_device* dev, fz_matrix ctm,
                            fz_cookie* cookie);

// Draws the page as pdf_run_page does, except that a Type 3 font of its
// resources whose glyphs show text in that same font again (directly or
// through other Type 3 fonts) draws each glyph once: the glyphs it shows
// inside its own glyphs are left out, as other readers leave out the loop.
// Answers how many fonts were changed; with none, it draws nothing and
// answers 0. The document is untouched. Throws mu::Error.
int draw_without_type3_loops(fz_context* ctx, pdf_page* page, fz_device* dev, fz_matrix ctm,
                             fz_cookie* cookie);

}  // namespace qv::engine
