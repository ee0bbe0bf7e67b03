// Drawing one page of a document into a picture, on any thread with its own
// context: the size from picture_size (the purpose's cap), the work within
// a render's budget, and the objects that cannot be drawn left out. Every
// rasteriser draws through here: the viewer's pages (render_page_image),
// thumbnails, covers and archival copies.
#pragma once

#include "engine/documents.h"
#include "engine/raster_size.h"
#include "engine/render_budget.h"

namespace qv::engine {

// A loaded page and its bounds.
struct LoadedPage {
  mu::Page page;
  fz_rect bounds{};
};
// Loads page `index` of the document with its bounds; MuPDF's reason when
// it cannot.
Result<LoadedPage> load_bounded_page(fz_context* ctx, pdf_document* doc, int index);

struct PictureDraw {
  bool grayscale = false;
  // The annotations and form fields too, or the page's content alone.
  bool annotations = true;
  // The open document whose close stops the drawing (0: none).
  DocId doc = 0;
  RenderLimits limits{};
};

// Draws the loaded page, whose bounds are `bounds`, into a picture of
// `size` over white. "render failed: " and the reason when it cannot be
// drawn within the budget.
Result<PageImage> draw_loaded_page(fz_context* ctx, pdf_page* page, fz_rect bounds, RasterSize size,
                                   const PictureDraw& how);

// Loads page `index` of the document and draws it `width_px` wide for the
// purpose. "no page N: " and MuPDF's reason when it cannot be loaded.
Result<PageImage> page_picture(fz_context* ctx, pdf_document* doc, int index, Picture purpose, double width_px,
                               const PictureDraw& how = {});
// The same, the page `dpi` pixels to the inch.
Result<PageImage> page_picture_at_dpi(fz_context* ctx, pdf_document* doc, int index, Picture purpose, double dpi,
                                      const PictureDraw& how = {});

}  // namespace qv::engine
