/*
 * Turns a page dictionary into geometry whose displayed box starts at (0, 0), and reads its
 * resources and content on request. Lookup by index goes through the same construction.
 */
#include "engine/page_helper.h"
#include "engine/page_tree.h"

namespace qv::engine {

PageHelper PageHelper::lookup(fz_context* ctx, pdf_document* doc, int index) {
  return of(ctx, settled_page(ctx, doc, index));
}

PageHelper PageHelper::of(fz_context* ctx, pdf_obj* page) {
  struct Geometry {
    pdf_obj* page;
    fz_matrix ctm;
    fz_rect box;
  };
  Geometry g = mu::call(ctx, [&] {
    Geometry out{};
    out.page = page;
    fz_rect media;
    pdf_page_obj_transform(ctx, out.page, &media, &out.ctm);
    out.box = fz_transform_rect(media, out.ctm);
    return out;
  });
  PageHelper p(ctx, g.page);
  // The shift comes after the page transform, so it is in displayed units: a box from (10, 20) to
  // (210, 320) moves by (-10, -20) and measures 200 by 300.
  p.ctm_ = fz_concat(g.ctm, fz_translate(-g.box.x0, -g.box.y0));
  p.width_ = g.box.x1 - g.box.x0;
  p.height_ = g.box.y1 - g.box.y0;
  return p;
}

pdf_obj* PageHelper::resources() const {
  return mu::call(ctx_, [&] { return pdf_dict_get_inheritable(ctx_, page_, PDF_NAME(Resources)); });
}

pdf_obj* PageHelper::contents() const {
  return mu::call(ctx_, [&] { return pdf_dict_get(ctx_, page_, PDF_NAME(Contents)); });
}

}  // namespace qv::engine
