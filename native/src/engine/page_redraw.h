// Drawing a page whose content fails on an image MuPDF cannot load.
#pragma once

#include "engine/mupdf.h"

namespace qv::engine {

// Draws the page (content, annotations, widgets) with ctm as pdf_run_page
// does, leaving out the images of its resources that cannot be loaded.
// Answers how many were left out; with none, it draws nothing and answers 0.
// Throws mu::Error.
int draw_without_bad_images(fz_context* ctx, pdf_page* page, fz_device* dev, fz_matrix ctm,
                            fz_cookie* cookie);

}  // namespace qv::engine
