// A page dictionary with what the rest of the engine asks of it: its
// geometry as shown, its resources and its content.
//
// Displayed space is the page as shown: points, origin at the top-left
// corner, y growing downward, with the crop box (within the media box),
// /Rotate and /UserUnit applied, as MuPDF draws the page.
#pragma once

#include "engine/mupdf.h"

namespace qv::engine {

class PageHelper {
 public:
  // Page `index` (from 0) of the document, borrowed. Throws mu::Error when
  // the page cannot be found.
  static PageHelper lookup(fz_context* ctx, pdf_document* doc, int index);
  // The page whose dictionary is `page`, borrowed. Throws mu::Error.
  static PageHelper of(fz_context* ctx, pdf_obj* page);

  pdf_obj* obj() const { return page_; }
  // Maps the page's user space (what its content draws in) to displayed space.
  const fz_matrix& to_displayed() const { return ctm_; }
  // The displayed size in points.
  float width() const { return width_; }
  float height() const { return height_; }

  // The page's resources (inherited from the page tree when it has none)
  // and its /Contents, borrowed. Throw mu::Error.
  pdf_obj* resources() const;
  pdf_obj* contents() const;

 private:
  PageHelper(fz_context* ctx, pdf_obj* page) : ctx_(ctx), page_(page) {}
  fz_context* ctx_;
  pdf_obj* page_;
  fz_matrix ctm_ = fz_identity;
  float width_ = 0, height_ = 0;
};

}  // namespace qv::engine
