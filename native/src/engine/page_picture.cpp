#include "engine/page_picture.h"

#include "engine/content_bounds.h"
#include "engine/page_redraw.h"

#include <cstdio>

namespace qv::engine {

namespace {

// Draws the page's content alone, or all of it: within the cookie, objects
// that cannot be drawn left out. Throws mu::Error.
void run_page(fz_context* ctx, pdf_page* p, fz_pixmap* px, fz_matrix ctm, fz_rect bounds, float scale,
              const PictureDraw& how, RenderBudget& budget, int& left_out) {
  fz_cookie* cookie = budget.cookie();
  auto fresh_device = [&] {
    mu::call(ctx, [&] { fz_clear_pixmap_with_value(ctx, px, 255); });
    return mu::Device(ctx, mu::call(ctx, [&] { return fz_new_draw_device(ctx, ctm, px); }));
  };
  // Recorded first and drawn from the record, as the viewer draws: the
  // draw device then meets each clip only where something is drawn in it.
  auto recorded = [&](bool whole) {
    mu::DisplayList list(ctx, mu::call(ctx, [&] { return fz_new_display_list(ctx, fz_infinite_rect); }));
    {
      mu::Device rec(ctx, mu::call(ctx, [&] { return fz_new_list_device(ctx, list.get()); }));
      // What the content asks is counted as it is recorded.
      mu::Device counted(ctx, new_counting_device(ctx, rec.get(), bounds, scale, how.limits.content, &budget));
      fz_device* r = counted.get();
      fz_device* l = rec.get();
      mu::call(ctx, [&] {
        if (whole)
          pdf_run_page(ctx, p, r, fz_identity, cookie);
        else
          pdf_run_page_contents(ctx, p, r, fz_identity, cookie);
        fz_close_device(ctx, r);
        fz_close_device(ctx, l);
      });
    }
    mu::Device dev = fresh_device();
    fz_device* d = dev.get();
    fz_display_list* l = list.get();
    mu::call(ctx, [&] {
      fz_run_display_list(ctx, l, d, fz_identity, fz_infinite_rect, cookie);
      fz_close_device(ctx, d);
    });
  };
  if (!how.annotations) return recorded(false);
  try {
    // An image too large to draw in time is left out from the start.
    if (has_oversized_images(ctx, p)) throw mu::Error(FZ_ERROR_GENERIC, "image too large to draw");
    recorded(true);
  } catch (const mu::Error& err) {
    if (!budget.stopped().empty() || err.code() == FZ_ERROR_ABORT || err.code() == FZ_ERROR_MEMORY) throw;
    // An image that cannot be loaded fails the whole run: draw again without it.
    mu::Device dev = fresh_device();
    fz_device* d = dev.get();
    left_out = draw_without_bad_images(ctx, p, d, fz_identity, cookie);
    if (left_out == 0) {
      // A Type 3 font whose glyphs draw themselves runs MuPDF out of its
      // error stack: draw again with each glyph drawn once.
      mu::Device again = fresh_device();
      d = again.get();
      left_out = draw_without_type3_loops(ctx, p, d, fz_identity, cookie);
      if (left_out == 0) throw;
      mu::call(ctx, [&] { fz_close_device(ctx, d); });
    } else {
      mu::call(ctx, [&] { fz_close_device(ctx, d); });
    }
  }
}

}  // namespace

Result<LoadedPage> load_bounded_page(fz_context* ctx, pdf_document* doc, int index) {
  LoadedPage loaded;
  try {
    loaded.page = mu::Page(ctx, mu::call(ctx, [&] { return pdf_load_page(ctx, doc, index); }));
    pdf_page* p = loaded.page.get();
    loaded.bounds = mu::call(ctx, [&] { return pdf_bound_page(ctx, p); });
  } catch (const mu::Error& err) {
    return Error{err.what()};
  }
  return loaded;
}

Result<PageImage> draw_loaded_page(fz_context* ctx, pdf_page* page, fz_rect bounds, RasterSize size,
                                   const PictureDraw& how) {
  const float pw = bounds.x1 - bounds.x0, ph = bounds.y1 - bounds.y0;
  const int w = size.width, h = size.height;
  RenderBudget budget(how.doc, how.limits.for_pixels(std::uint64_t(w) * std::uint64_t(h)));
  try {
    PageImage image(w, h, how.grayscale ? 1 : 3);
    fz_colorspace* cs = how.grayscale ? fz_device_gray(ctx) : fz_device_rgb(ctx);
    unsigned char* samples = image.samples();
    const int stride = int(image.stride());
    mu::Pixmap pix(ctx, mu::call(ctx, [&] {
      return fz_new_pixmap_with_data(ctx, cs, w, h, nullptr, 0, stride, samples);
    }));
    const fz_matrix ctm = fz_pre_translate(fz_scale(float(w) / pw, float(h) / ph), -bounds.x0, -bounds.y0);
    int left_out = 0;
    run_page(ctx, page, pix.get(), ctm, bounds, float(w) / pw, how, budget, left_out);
    if (std::string why = budget.stopped(); !why.empty()) return Error{"render failed: " + why};
    if (int skipped = left_out ? left_out : budget.skipped())
      std::fprintf(stderr, "engine: a page was drawn without %d object(s) that could not be drawn\n", skipped);
    return image;
  } catch (const mu::Error& err) {
    return Error{budget.failure(err.what())};
  } catch (const std::bad_alloc&) {
    return Error{"render failed: out of memory"};
  }
}

namespace {

// Loads the page and draws it as wide as width_of(its width in points).
template <typename Width>
Result<PageImage> load_and_draw(fz_context* ctx, pdf_document* doc, int index, Picture purpose, Width width_of,
                                const PictureDraw& how) {
  auto loaded = load_bounded_page(ctx, doc, index);
  if (!loaded) return Error{"no page " + std::to_string(index) + ": " + loaded.error()};
  mu::Page& page = loaded->page;
  const fz_rect bounds = loaded->bounds;
  const double w = double(bounds.x1) - bounds.x0, h = double(bounds.y1) - bounds.y0;
  auto size = picture_size(purpose, w, h, width_of(w));
  if (!size) return Error{size.error()};
  return draw_loaded_page(ctx, page.get(), bounds, *size, how);
}

}  // namespace

Result<PageImage> page_picture(fz_context* ctx, pdf_document* doc, int index, Picture purpose, double width_px,
                               const PictureDraw& how) {
  return load_and_draw(ctx, doc, index, purpose, [=](double) { return width_px; }, how);
}

Result<PageImage> page_picture_at_dpi(fz_context* ctx, pdf_document* doc, int index, Picture purpose, double dpi,
                                      const PictureDraw& how) {
  return load_and_draw(ctx, doc, index, purpose, [=](double w) { return width_at_dpi(w, dpi); }, how);
}

}  // namespace qv::engine
