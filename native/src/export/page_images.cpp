#include "export/page_images.h"

#include "codec/png.h"
#include "engine/documents.h"

#include <cmath>

namespace qv::exporter {

namespace {

struct Drawn {
  fz_matrix ctm;
  fz_image* image = nullptr;  // kept
  bool mask = false;
};

// Records every image the content draws, in order.
struct ImageDevice {
  fz_device super;
  std::vector<Drawn>* out;
};

void record(fz_context* ctx, fz_device* dev, fz_image* img, fz_matrix ctm, bool mask) {
  auto* d = reinterpret_cast<ImageDevice*>(dev);
  mu::guard(ctx, [&] { d->out->push_back({ctm, nullptr, mask}); });
  d->out->back().image = fz_keep_image(ctx, img);
}

void fill_image(fz_context* ctx, fz_device* dev, fz_image* img, fz_matrix ctm, float, fz_color_params) {
  record(ctx, dev, img, ctm, false);
}
void fill_image_mask(fz_context* ctx, fz_device* dev, fz_image* img, fz_matrix ctm, fz_colorspace*,
                     const float*, float, fz_color_params) {
  record(ctx, dev, img, ctm, true);
}
void clip_image_mask(fz_context* ctx, fz_device* dev, fz_image* img, fz_matrix ctm, fz_rect) {
  record(ctx, dev, img, ctm, true);
}

bool near(fz_matrix a, fz_matrix b) {
  auto close = [](float x, float y) { return std::fabs(x - y) <= 0.01f + 1e-4f * std::fabs(x); };
  return close(a.a, b.a) && close(a.b, b.b) && close(a.c, b.c) && close(a.d, b.d) && close(a.e, b.e) &&
         close(a.f, b.f);
}

// The image's pixels as grey, RGB or RGBA, at its own size; empty when they
// cannot be had.
mu::Pixmap native_pixels(fz_context* ctx, fz_image* img) {
  if (std::uint64_t(std::max(img->w, 0)) * std::uint64_t(std::max(img->h, 0)) > engine::kMaxImagePixels)
    return {};
  try {
    mu::Pixmap pix(ctx, mu::call(ctx, [&] { return fz_get_pixmap_from_image(ctx, img, nullptr, nullptr, nullptr, nullptr); }));
    fz_pixmap* p = pix.get();
    int n = p->n;
    bool plain = p->colorspace && (fz_colorspace_is_gray(ctx, p->colorspace) || fz_colorspace_is_rgb(ctx, p->colorspace)) &&
                 (n == 1 || n == 3 || n == 4) && !(n == 4 && !p->alpha);
    if (plain) return pix;
    return mu::Pixmap(ctx, mu::call(ctx, [&] {
                        return fz_convert_pixmap(ctx, p, fz_device_rgb(ctx), nullptr, nullptr,
                                                 fz_default_color_params, 1);
                      }));
  } catch (const mu::Error&) {
    return {};
  }
}

}  // namespace

Result<std::vector<ImageBlock>> top_level_images(fz_context* ctx, pdf_document* doc, int page_index,
                                                 const std::vector<fz_matrix>& ctms) {
  std::vector<Drawn> drawn;
  struct Release {
    fz_context* ctx;
    std::vector<Drawn>& d;
    ~Release() {
      for (auto& x : d) fz_drop_image(ctx, x.image);
    }
  } release{ctx, drawn};

  try {
    mu::Page page(ctx, mu::call(ctx, [&] { return pdf_load_page(ctx, doc, page_index); }));
    mu::Device dev(ctx, mu::call(ctx, [&] {
                     auto* d = fz_new_derived_device(ctx, ImageDevice);
                     d->super.fill_image = fill_image;
                     d->super.fill_image_mask = fill_image_mask;
                     d->super.clip_image_mask = clip_image_mask;
                     d->out = nullptr;
                     return &d->super;
                   }));
    reinterpret_cast<ImageDevice*>(dev.get())->out = &drawn;
    pdf_page* p = page.get();
    fz_device* dv = dev.get();
    mu::call(ctx, [&] {
      pdf_run_page_contents(ctx, p, dv, fz_identity, nullptr);
      fz_close_device(ctx, dv);
    });
  } catch (const mu::Error& err) {
    return Error{"no page " + std::to_string(page_index) + ": " + err.what()};
  }

  std::vector<ImageBlock> out;
  std::size_t next = 0;
  // The interpreter draws images top row first: it flips the unit square.
  const fz_matrix flip = fz_make_matrix(1, 0, 0, -1, 0, 1);
  for (const fz_matrix& object : ctms) {
    const fz_matrix want = fz_concat(flip, object);
    std::size_t k = next;
    while (k < drawn.size() && !near(drawn[k].ctm, want)) ++k;
    if (k == drawn.size()) continue;  // not drawn (clipped away or hidden content)
    next = k + 1;
    const Drawn& d = drawn[k];
    if (d.mask) continue;
    fz_rect r = fz_transform_rect(fz_unit_rect, d.ctm);
    float w = r.x1 - r.x0, h = r.y1 - r.y0;
    if (w < 8 || h < 8) continue;
    mu::Pixmap pix = native_pixels(ctx, d.image);
    if (!pix) continue;
    fz_pixmap* p = pix.get();
    codec::PixelView view{p->samples, std::uint32_t(p->w), std::uint32_t(p->h), std::size_t(p->stride), p->n};
    auto png = codec::encode_png(view);
    if (!png) return Error{"png: " + png.error()};
    ImageBlock b;
    b.png = std::move(*png);
    b.x_pts = r.x0;
    b.y_pts = r.y0;
    b.w_pts = w;
    b.h_pts = h;
    b.px_width = std::uint32_t(p->w);
    b.px_height = std::uint32_t(p->h);
    out.push_back(std::move(b));
  }
  return out;
}

}  // namespace qv::exporter
