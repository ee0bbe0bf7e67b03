#include "export/page_images.h"

#include "codec/png.h"
#include "engine/documents.h"
#include "engine/inline_images.h"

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

// Grey or RGB pixels with the image's soft mask as their alpha (its nearest
// sample where its size differs); the pixels alone when the mask cannot be read.
mu::Pixmap with_soft_mask(fz_context* ctx, fz_image* img, mu::Pixmap pix) {
  fz_pixmap* p = pix.get();
  if (!img->mask || p->alpha || (p->n != 1 && p->n != 3)) return pix;
  try {
    mu::Pixmap mask(ctx, mu::call(ctx, [&] {
                      return fz_get_pixmap_from_image(ctx, img->mask, nullptr, nullptr, nullptr, nullptr);
                    }));
    fz_pixmap* m = mask.get();
    if (m->n != 1 || m->w <= 0 || m->h <= 0) return pix;  // grey, or alpha alone
    // RGBA, straight alpha, as PNG stores it.
    const int n = p->n;
    mu::Pixmap out(ctx, mu::call(ctx, [&] { return fz_new_pixmap(ctx, fz_device_rgb(ctx), p->w, p->h, nullptr, 1); }));
    fz_pixmap* o = out.get();
    for (int y = 0; y < p->h; ++y) {
      const unsigned char* src = p->samples + std::size_t(y) * std::size_t(p->stride);
      // The mask's nearest sample where its size differs.
      const std::size_t my = std::size_t(std::int64_t(y) * m->h / p->h);
      const unsigned char* a = m->samples + my * std::size_t(m->stride);
      unsigned char* dst = o->samples + std::size_t(y) * std::size_t(o->stride);
      for (int x = 0; x < p->w; ++x) {
        for (int c = 0; c < 3; ++c) dst[c] = src[n == 3 ? c : 0];
        dst[3] = a[std::int64_t(x) * m->w / p->w];
        src += n;
        dst += 4;
      }
    }
    return out;
  } catch (const mu::Error&) {
    return pix;
  }
}

// The most samples an image is read whole at to be written out: one of
// 64 megapixels is about 200 MB of RGB while it is encoded.
constexpr std::uint64_t kMaxExtractedPixels = 64'000'000;

// The image's pixels as grey, RGB or RGBA, at its own size (a soft mask
// as their alpha); empty when they cannot be had or are past the cap.
mu::Pixmap native_pixels(fz_context* ctx, fz_image* img) {
  if (std::uint64_t(std::max(img->w, 0)) * std::uint64_t(std::max(img->h, 0)) > kMaxExtractedPixels)
    return {};
  try {
    mu::Pixmap pix(ctx, mu::call(ctx, [&] { return fz_get_pixmap_from_image(ctx, img, nullptr, nullptr, nullptr, nullptr); }));
    fz_pixmap* p = pix.get();
    int n = p->n;
    bool plain = p->colorspace && (fz_colorspace_is_gray(ctx, p->colorspace) || fz_colorspace_is_rgb(ctx, p->colorspace)) &&
                 (n == 1 || n == 3 || n == 4) && !(n == 4 && !p->alpha);
    if (!plain)
      pix = mu::Pixmap(ctx, mu::call(ctx, [&] {
                         return fz_convert_pixmap(ctx, p, fz_device_rgb(ctx), nullptr, nullptr,
                                                  fz_default_color_params, 1);
                       }));
    return with_soft_mask(ctx, img, std::move(pix));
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
    try {
      mu::call(ctx, [&] { pdf_run_page_contents(ctx, p, dv, fz_identity, nullptr); });
    } catch (const mu::Error& err) {
      if (err.code() == FZ_ERROR_MEMORY || err.code() == FZ_ERROR_ABORT) throw;
      // An inline image that cannot be read stops the drawing: drawn again
      // with it standing for nothing. Otherwise the pictures drawn before
      // the fault are kept.
      pdf_obj* contents = mu::call(ctx, [&] { return pdf_page_contents(ctx, p); });
      pdf_obj* resources = mu::call(ctx, [&] { return pdf_page_resources(ctx, p); });
      if (auto readable = engine::readable_content(ctx, doc, resources, contents)) {
        for (auto& x : drawn) fz_drop_image(ctx, x.image);
        drawn.clear();
        fz_matrix ctm = mu::call(ctx, [&] {
          fz_matrix m;
          pdf_page_transform(ctx, p, nullptr, &m);
          return m;
        });
        fz_buffer* content = readable->content.get();
        try {
          mu::call(ctx, [&] { pdf_run_glyph(ctx, doc, resources, content, dv, ctm, nullptr, nullptr); });
        } catch (const mu::Error& again) {
          if (again.code() == FZ_ERROR_MEMORY || again.code() == FZ_ERROR_ABORT) throw;
        }
      }
    }
    mu::call(ctx, [&] { fz_close_device(ctx, dv); });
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
    // A picture with a soft mask is drawn through a clip by its mask at the
    // same place: the picture is the fill that follows.
    if (drawn[k].mask && k + 1 < drawn.size() && !drawn[k + 1].mask && near(drawn[k + 1].ctm, want)) ++k;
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
