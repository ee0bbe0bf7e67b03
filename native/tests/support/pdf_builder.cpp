#include "support/pdf_builder.h"

#include "engine/mupdf.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace qv::test {

namespace {

fz_context* test_ctx() {
  thread_local mu::Context ctx = mu::Context::create();
  if (!ctx) throw std::runtime_error("cannot create a MuPDF context");
  return ctx.get();
}

int encrypt_method(Encrypt e) {
  switch (e) {
    case Encrypt::None: return PDF_ENCRYPT_NONE;
    case Encrypt::Rc4_128: return PDF_ENCRYPT_RC4_128;
    case Encrypt::Aes128: return PDF_ENCRYPT_AES_128;
    case Encrypt::Aes256: return PDF_ENCRYPT_AES_256;
  }
  return PDF_ENCRYPT_NONE;
}

fz_buffer* build(fz_context* ctx, const std::vector<PageSpec>& pages, const WriteSpec& write) {
  pdf_document* doc = nullptr;
  fz_buffer* out_buf = nullptr;
  fz_output* out = nullptr;
  fz_font* font = nullptr;
  fz_var(doc);
  fz_var(out_buf);
  fz_var(out);
  fz_var(font);
  fz_try(ctx) {
    doc = pdf_create_document(ctx);
    font = fz_new_base14_font(ctx, "Helvetica");
    pdf_obj* font_ref = pdf_add_simple_font(ctx, doc, font, PDF_SIMPLE_ENCODING_LATIN);
    for (const PageSpec& spec : pages) {
      pdf_obj* res = pdf_new_dict(ctx, doc, 2);
      pdf_obj* fonts = pdf_dict_put_dict(ctx, res, PDF_NAME(Font), 1);
      pdf_dict_puts(ctx, fonts, "F1", font_ref);
      if (spec.image) {
        static const unsigned char px[12] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 0};
        fz_pixmap* pix = fz_new_pixmap(ctx, fz_device_rgb(ctx), 2, 2, nullptr, 0);
        memcpy(pix->samples, px, 12);
        fz_image* img = fz_new_image_from_pixmap(ctx, pix, nullptr);
        fz_drop_pixmap(ctx, pix);
        pdf_obj* img_ref = pdf_add_image(ctx, doc, img);
        fz_drop_image(ctx, img);
        pdf_obj* xobj = pdf_dict_put_dict(ctx, res, PDF_NAME(XObject), 1);
        pdf_dict_puts_drop(ctx, xobj, "Im1", img_ref);
      }
      fz_buffer* contents = fz_new_buffer_from_copied_data(
          ctx, reinterpret_cast<const unsigned char*>(spec.content.data()), spec.content.size());
      fz_rect media = {0, 0, spec.width, spec.height};
      pdf_obj* page = pdf_add_page(ctx, doc, media, spec.rotate, res, contents);
      fz_drop_buffer(ctx, contents);
      pdf_drop_obj(ctx, res);
      if (spec.crop) {
        fz_rect c = {spec.crop->x0, spec.crop->y0, spec.crop->x1, spec.crop->y1};
        pdf_dict_put_rect(ctx, page, PDF_NAME(CropBox), c);
      }
      pdf_insert_page(ctx, doc, -1, page);
      pdf_drop_obj(ctx, page);
    }
    pdf_drop_obj(ctx, font_ref);

    pdf_write_options opts = pdf_default_write_options;
    opts.do_compress = 1;
    opts.do_garbage = 1;
    opts.do_encrypt = encrypt_method(write.encrypt);
    if (write.encrypt != Encrypt::None) {
      opts.permissions = ~0;
      fz_strlcpy(opts.upwd_utf8, write.user_password.c_str(), sizeof opts.upwd_utf8);
      fz_strlcpy(opts.opwd_utf8, write.owner_password.c_str(), sizeof opts.opwd_utf8);
    }
    out_buf = fz_new_buffer(ctx, 4096);
    out = fz_new_output_with_buffer(ctx, out_buf);
    pdf_write_document(ctx, doc, out, &opts);
    fz_close_output(ctx, out);
  }
  fz_always(ctx) {
    fz_drop_output(ctx, out);
    fz_drop_font(ctx, font);
    pdf_drop_document(ctx, doc);
  }
  fz_catch(ctx) {
    fz_drop_buffer(ctx, out_buf);
    fz_rethrow(ctx);
  }
  return out_buf;
}

}  // namespace

PageSpec text_page(const std::string& text, float width, float height) {
  PageSpec p;
  p.width = width;
  p.height = height;
  p.content = "BT /F1 24 Tf 72 " + std::to_string(int(height - 96)) + " Td (" + text + ") Tj ET";
  return p;
}

Bytes make_pdf(const std::vector<PageSpec>& pages, const WriteSpec& write) {
  fz_context* ctx = test_ctx();
  mu::Buffer buf(ctx, mu::call(ctx, [&] { return build(ctx, pages, write); }));
  return mu::buffer_bytes(ctx, buf.get());
}

TempDir::TempDir() {
  const char* base = std::getenv("QV_TEST_TMP");
  std::string root = base && *base ? base : "/tmp";
  std::filesystem::create_directories(root);
  std::string tmpl = root + "/qvtest-XXXXXX";
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

void write_file(const std::string& path, const Bytes& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  if (!f) throw std::runtime_error("cannot write " + path);
}

Bytes read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) throw std::runtime_error("cannot read " + path);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

Decoded decode_image(const Bytes& bytes) {
  fz_context* ctx = test_ctx();
  mu::Buffer buf(ctx, mu::call(ctx, [&] {
    return fz_new_buffer_from_copied_data(ctx, bytes.data(), bytes.size());
  }));
  fz_buffer* b = buf.get();
  fz_image* img = mu::call(ctx, [&] { return fz_new_image_from_buffer(ctx, b); });
  mu::Pixmap pix(ctx, nullptr);
  try {
    pix = mu::Pixmap(ctx, mu::call(ctx, [&] {
      return fz_get_pixmap_from_image(ctx, img, nullptr, nullptr, nullptr, nullptr);
    }));
  } catch (...) {
    fz_drop_image(ctx, img);
    throw;
  }
  fz_drop_image(ctx, img);
  Decoded d;
  d.width = pix->w;
  d.height = pix->h;
  d.alpha = pix->alpha != 0;
  d.components = pix->n - pix->alpha;
  for (int y = 0; y < pix->h; ++y) {
    const unsigned char* row = pix->samples + std::size_t(y) * pix->stride;
    d.samples.insert(d.samples.end(), row, row + std::size_t(pix->w) * pix->n);
  }
  return d;
}

}  // namespace qv::test
