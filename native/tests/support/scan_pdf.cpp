/*
 * Draws each page's picture pixel by pixel, wraps it with an optional mask as a MuPDF image and
 * adds it to a new document beside a line of text. The pixels depend only on size and seed, so a
 * test gets the same picture on each run. The document is compressed when it is written, after the
 * last page is in.
 */
#include "support/scan_pdf.h"

#include "engine/mupdf.h"

#include <algorithm>
#include <sstream>
#include <string>

namespace qv::test {

namespace {

// The seed runs on from sample to sample, so neighbouring samples get different noise; unsigned
// overflow wraps and is harmless here.
fz_pixmap* gradient(fz_context* ctx, int w, int h, fz_colorspace* cs, unsigned seed) {
  fz_pixmap* pix = fz_new_pixmap(ctx, cs, w, h, nullptr, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      unsigned char* p = pix->samples + std::size_t(y) * std::size_t(pix->stride) + std::size_t(x) * std::size_t(pix->n);
      for (int k = 0; k < pix->n; ++k) {
        seed = seed * 1103515245u + 12345u;
        // The remainder 0 to 8 becomes noise from -4 to 4.
        int noise = int((seed >> 16) % 9) - 4;
        // The first channel rises from left to right, the second from top to bottom, the third
        // along the diagonal. At x = 600 of 1200 the first is 127 before noise; the clamp below
        // keeps the edges within a byte.
        int v = (k == 0 ? x * 255 / w : k == 1 ? y * 255 / h : (x + y) * 255 / (w + h)) + noise;
        p[k] = (unsigned char)std::clamp(v, 0, 255);
      }
    }
  return pix;
}

// In a soft mask 0 hides and 255 shows: at width 1200, columns 0 to 599 are hidden.
fz_pixmap* left_half_hidden(fz_context* ctx, int w, int h) {
  fz_pixmap* pix = fz_new_pixmap(ctx, fz_device_gray(ctx), w, h, nullptr, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) pix->samples[std::size_t(y) * std::size_t(pix->stride) + std::size_t(x)] = x < w / 2 ? 0 : 255;
  return pix;
}

}  // namespace

Bytes scan_pdf(const std::vector<ScanPage>& pages) {
  mu::Context ctx = mu::Context::clone_for_thread();
  fz_context* c = ctx.get();
  mu::Document doc(c, mu::call(c, [&] { return pdf_create_document(c); }));
  for (const ScanPage& spec : pages) {
    std::ostringstream content;
    // An image fills the unit square, so the matrix gives its size in points and its lower left
    // corner. At the default height it spans 360 to 720, clear of the text at 300.
    content << "q " << spec.shown_w << " 0 0 " << spec.shown_h << " 72 360 cm /Im1 Do Q "
            << "BT /F1 12 Tf 72 300 Td (A scanned page) Tj ET";
    const std::string text = content.str();
    pdf_document* d = doc.get();
    mu::call(c, [&] {
      fz_pixmap* pix = gradient(c, spec.px_w, spec.px_h, fz_device_rgb(c), spec.seed);
      fz_image* mask = nullptr;
      if (spec.soft_mask) {
        fz_pixmap* m = left_half_hidden(c, spec.px_w, spec.px_h);
        mask = fz_new_image_from_pixmap(c, m, nullptr);
        fz_drop_pixmap(c, m);
      }
      fz_image* image = fz_new_image_from_pixmap(c, pix, mask);
      // The image holds its own reference to the pixels, so this one can go.
      fz_drop_pixmap(c, pix);
      pdf_obj* im = pdf_add_image(c, d, image);
      fz_drop_image(c, image);
      pdf_obj* res = pdf_new_dict(c, d, 2);
      // The call takes over the reference to im and creates the XObject dictionary on the way.
      pdf_dict_putp_drop(c, res, "XObject/Im1", im);
      pdf_obj* font = pdf_add_simple_font(c, d, fz_new_base14_font(c, "Helvetica"), PDF_SIMPLE_ENCODING_LATIN);
      pdf_dict_putp_drop(c, res, "Font/F1", font);
      fz_buffer* buf = fz_new_buffer_from_copied_data(c, (const unsigned char*)text.data(), text.size());
      pdf_obj* page = pdf_add_page(c, d, fz_make_rect(0, 0, 612, 792), 0, res, buf);
      // Position -1 appends, which keeps the pages in the order given.
      pdf_insert_page(c, d, -1, page);
      pdf_drop_obj(c, page);
      fz_drop_buffer(c, buf);
      pdf_drop_obj(c, res);
    });
  }
  pdf_write_options w = pdf_default_write_options;
  w.do_compress = 1;
  return mu::write_pdf(c, doc.get(), w, 1 << 20);
}

}  // namespace qv::test
