/*
 * Builds small PDFs in memory from page, field and attachment specs, and gives tests helpers for
 * scratch folders, files and decoded images. make_pdf takes the calling thread's MuPDF context,
 * has build assemble and write the document, and hands back the bytes. The order inside build
 * matters: fonts come first because the pages share them, and annotations and fields look pages up
 * by index, so the pages must already be in the page tree. Page content and object entries are
 * pasted in as raw PDF syntax, so callers supply valid, escaped text.
 */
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

// One context per thread, made on first use and kept until the thread ends, because a MuPDF
// context must not be used by two threads at once. The pointer is borrowed: callers must not drop
// it. If creation fails, the empty context stays and later calls on that thread throw too.
fz_context* test_ctx() {
  thread_local mu::Context ctx = mu::Context::clone_for_thread();
  if (!ctx) throw std::runtime_error("cannot create a MuPDF context");
  return ctx.get();
}

// Without a default case, a compiler that checks switches can point out an enumerator added to
// Encrypt but not mapped here. The return after the switch covers values outside the enumeration.
int encrypt_method(Encrypt e) {
  switch (e) {
    case Encrypt::None: return PDF_ENCRYPT_NONE;
    case Encrypt::Rc4_128: return PDF_ENCRYPT_RC4_128;
    case Encrypt::Aes128: return PDF_ENCRYPT_AES_128;
    case Encrypt::Aes256: return PDF_ENCRYPT_AES_256;
  }
  return PDF_ENCRYPT_NONE;
}

// Parses one object written in PDF syntax.
pdf_obj* parse_object(fz_context* ctx, pdf_document* doc, const char* text) {
  // The stream reads the text in place, so the text must outlive the parse. strlen ends it at the
  // first NUL byte.
  fz_stream* stm = fz_open_memory(ctx, reinterpret_cast<const unsigned char*>(text), strlen(text));
  pdf_lexbuf lb;
  pdf_lexbuf_init(ctx, &lb, PDF_LEXBUF_SMALL);
  pdf_obj* obj = nullptr;
  // Errors in fz_try come back by longjmp; fz_var keeps a local that is assigned inside the block
  // from being held in a register and losing its value.
  fz_var(obj);
  fz_try(ctx) { obj = pdf_parse_stm_obj(ctx, doc, stm, &lb); }
  // Runs on success and on failure, so the lexer buffer and the stream are released before the
  // error is passed on.
  fz_always(ctx) {
    pdf_lexbuf_fin(ctx, &lb);
    fz_drop_stream(ctx, stm);
  }
  fz_catch(ctx) { fz_rethrow(ctx); }
  return obj;
}

// Adds an object parsed from text and answers an owned reference to it.
mu::Object add_parsed(fz_context* ctx, pdf_document* doc, const std::string& text) {
  const char* t = text.c_str();
  return mu::Object(ctx, mu::call(ctx, [&] {
    // pdf_add_object_drop takes over the parsed object's reference and returns a new one to the
    // numbered object, so nothing is left to drop here.
    return pdf_add_object_drop(ctx, doc, parse_object(ctx, doc, t));
  }));
}

// The dictionary is parsed as text, while the data goes in by size and may hold NUL bytes. The
// final 0 tells MuPDF that the data is not yet encoded, so the dictionary should not name a
// Filter.
mu::Object add_stream(fz_context* ctx, pdf_document* doc, const std::string& dict,
                      const std::string& data) {
  mu::Object d(ctx, mu::call(ctx, [&] { return parse_object(ctx, doc, dict.c_str()); }));
  mu::Buffer buf(ctx, mu::call(ctx, [&] {
    return fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>(data.data()),
                                          data.size());
  }));
  pdf_obj* dp = d.get();
  fz_buffer* bp = buf.get();
  return mu::Object(ctx, mu::call(ctx, [&] { return pdf_add_stream(ctx, doc, bp, dp, 0); }));
}

// The font is dropped whether or not the add succeeds; what remains is an owned reference to the
// PDF font object.
mu::Object base14(fz_context* ctx, pdf_document* doc, const char* name) {
  return mu::Object(ctx, mu::call(ctx, [&] {
    fz_font* font = fz_new_base14_font(ctx, name);
    pdf_obj* ref = nullptr;
    fz_var(ref);
    fz_try(ctx) { ref = pdf_add_simple_font(ctx, doc, font, PDF_SIMPLE_ENCODING_LATIN); }
    fz_always(ctx) { fz_drop_font(ctx, font); }
    fz_catch(ctx) { fz_rethrow(ctx); }
    return ref;
  }));
}

// The dictionary takes its own reference to the value, so the caller's owner may release its own
// afterwards. An indirect reference to a dictionary is resolved first, which lets stream and font
// objects be passed as the target.
void put(fz_context* ctx, pdf_obj* dict, const char* key, pdf_obj* value) {
  mu::call(ctx, [&] { pdf_dict_puts(ctx, dict, key, value); });
}

mu::Buffer build(fz_context* ctx, const std::vector<PageSpec>& pages, const DocExtras& extras,
                 const WriteSpec& write) {
  mu::Document owned(ctx, mu::call(ctx, [&] { return pdf_create_document(ctx); }));
  pdf_document* doc = owned.get();

  bool more = false;
  // One page asking for more fonts, or having a form, is enough to give the larger set to the
  // whole document, since the font list is shared.
  for (const PageSpec& p : pages) more = more || p.more_fonts || p.form;
  std::vector<std::pair<std::string, mu::Object>> fonts;
  fonts.emplace_back("F1", base14(ctx, doc, "Helvetica"));
  if (more) {
    fonts.emplace_back("F2", base14(ctx, doc, "Times-Roman"));
    fonts.emplace_back("F3", base14(ctx, doc, "Courier"));
    fonts.emplace_back("F4", base14(ctx, doc, "Helvetica-Bold"));
    fonts.emplace_back("F5", add_parsed(ctx, doc,
                                        "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Bold "
                                        "/Encoding /WinAnsiEncoding >>"));
    // Glyph procedures for the Type 3 font: "a" fills the whole 1000-unit square, "b" its lower
    // half. With the 0.001 font matrix, 1000 units make one em, so at 10 pt "a" is a 10 x 10 pt
    // square.
    mu::Object a = add_stream(ctx, doc, "<< >>", "1000 0 0 0 1000 1000 d1 0 0 1000 1000 re f");
    mu::Object b = add_stream(ctx, doc, "<< >>", "1000 0 0 0 1000 1000 d1 0 0 1000 500 re f");
    mu::Object t3 = add_parsed(ctx, doc,
                               "<< /Type /Font /Subtype /Type3 /Name /Squares /FontBBox [0 0 1000 1000] "
                               "/FontMatrix [0.001 0 0 0.001 0 0] /CharProcs << >> /Encoding "
                               "<< /Type /Encoding /Differences [97 /a /b /u1F600] >> /FirstChar 97 "
                               "/LastChar 99 /Widths [1000 1000 1000] /Resources << >> >>");
    // CharProcs starts empty because its values must be references to streams, which cannot be
    // written inline in the parsed text. The pointer is borrowed from t3, so it is used before t3
    // is moved into the list.
    pdf_obj* procs = mu::call(ctx, [&] { return pdf_dict_gets(ctx, t3.get(), "CharProcs"); });
    put(ctx, procs, "a", a.get());
    put(ctx, procs, "b", b.get());
    // Code 99 ("c") draws the same full square as "a" but under another glyph name; the two differ
    // in extracted text, not in shape.
    put(ctx, procs, "u1F600", a.get());
    // Maps codes to text. The third entry, <63> to <D83DDE00>, is a UTF-16 surrogate pair for
    // U+1F600, so one byte on the page yields a character outside the basic plane.
    mu::Object to_unicode = add_stream(
        ctx, doc, "<< >>",
        "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /Squares def "
        "1 begincodespacerange <00> <FF> endcodespacerange 3 beginbfchar <61> <0061> <62> <0062> "
        "<63> <D83DDE00> endbfchar endcmap CMapName currentdict /CMap defineresource pop end end");
    put(ctx, t3.get(), "ToUnicode", to_unicode.get());
    fonts.emplace_back("T3", std::move(t3));
  }
  // Makes a new dictionary at each call, while its entries point to the same font objects, so
  // pages and forms share fonts without sharing a resource dictionary.
  auto font_dict = [&] {
    mu::Object d(ctx, mu::call(ctx, [&] { return pdf_new_dict(ctx, doc, 8); }));
    for (auto& [name, ref] : fonts) put(ctx, d.get(), name.c_str(), ref.get());
    return d;
  };

  for (const PageSpec& spec : pages) {
    mu::Object res(ctx, mu::call(ctx, [&] { return pdf_new_dict(ctx, doc, 2); }));
    mu::Object fd = font_dict();
    put(ctx, res.get(), "Font", fd.get());
    mu::Object xobjects(ctx, mu::call(ctx, [&] { return pdf_new_dict(ctx, doc, 2); }));
    if (spec.image) {
      mu::Object img(ctx, mu::call(ctx, [&] {
        // Two rows of two RGB pixels: red, green, then blue, yellow. Without alpha that is 2 x 2 x
        // 3 = 12 bytes, the length copied below.
        static const unsigned char px[12] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 0};
        fz_pixmap* pix = fz_new_pixmap(ctx, fz_device_rgb(ctx), 2, 2, nullptr, 0);
        memcpy(pix->samples, px, 12);
        fz_image* image = nullptr;
        fz_var(image);
        fz_try(ctx) { image = fz_new_image_from_pixmap(ctx, pix, nullptr); }
        // The image holds its own reference to the pixmap, so this one can go at once.
        fz_always(ctx) { fz_drop_pixmap(ctx, pix); }
        fz_catch(ctx) { fz_rethrow(ctx); }
        pdf_obj* ref = nullptr;
        fz_var(ref);
        fz_try(ctx) { ref = pdf_add_image(ctx, doc, image); }
        fz_always(ctx) { fz_drop_image(ctx, image); }
        fz_catch(ctx) { fz_rethrow(ctx); }
        return ref;
      }));
      put(ctx, xobjects.get(), "Im1", img.get());
    }
    if (spec.form) {
      char bbox[160];
      // %g keeps six significant digits, so a bound of 1234.567 is written as 1234.57.
      snprintf(bbox, sizeof bbox, "<< /Type /XObject /Subtype /Form /BBox [%g %g %g %g] >>",
               spec.form_bbox.x0, spec.form_bbox.y0, spec.form_bbox.x1, spec.form_bbox.y1);
      mu::Object form = add_stream(ctx, doc, bbox, *spec.form);
      // The form gets its own resources with fonts alone: its content can use the same font names
      // as the page, but Im1 and GS50 are not in its dictionary.
      mu::Object form_res(ctx, mu::call(ctx, [&] { return pdf_new_dict(ctx, doc, 1); }));
      mu::Object ffd = font_dict();
      put(ctx, form_res.get(), "Font", ffd.get());
      put(ctx, form.get(), "Resources", form_res.get());
      put(ctx, xobjects.get(), "Fm1", form.get());
    }
    put(ctx, res.get(), "XObject", xobjects.get());
    // GS50 sets fill opacity to one half. The parsed outer dictionary is only a wrapper: its inner
    // ExtGState goes into the page resources, and the wrapper, which nothing refers to, is dropped
    // by the garbage pass at writing.
    mu::Object gs = add_parsed(ctx, doc, "<< /ExtGState << /GS50 << /Type /ExtGState /ca 0.5 >> >> >>");
    put(ctx, res.get(), "ExtGState", mu::call(ctx, [&] { return pdf_dict_gets(ctx, gs.get(), "ExtGState"); }));

    mu::Buffer contents(ctx, mu::call(ctx, [&] {
      return fz_new_buffer_from_copied_data(
          ctx, reinterpret_cast<const unsigned char*>(spec.content.data()), spec.content.size());
    }));
    fz_rect media = {0, 0, spec.width, spec.height};
    pdf_obj* r = res.get();
    fz_buffer* c = contents.get();
    // This creates the page object but does not put it in the page tree; pdf_insert_page below
    // does, and -1 appends. A page's index therefore equals its position in the specs, which
    // add_annot relies on.
    mu::Object page(ctx, mu::call(ctx, [&] { return pdf_add_page(ctx, doc, media, spec.rotate, r, c); }));
    pdf_obj* pg = page.get();
    if (spec.crop) {
      fz_rect cr = {spec.crop->x0, spec.crop->y0, spec.crop->x1, spec.crop->y1};
      mu::call(ctx, [&] { pdf_dict_put_rect(ctx, pg, PDF_NAME(CropBox), cr); });
    }
    mu::call(ctx, [&] { pdf_insert_page(ctx, doc, -1, pg); });
  }

  // Annotations and form fields, once the pages have their objects.
  auto add_annot = [&](int page_index, const std::string& text) {
    // Links both ways: the annotation's P names its page, and the page's Annots, created at the
    // first annotation, lists it. Page annotations are added before widgets, so they come first in
    // that array.
    mu::Object a = add_parsed(ctx, doc, text);
    pdf_obj* ap = a.get();
    mu::call(ctx, [&] {
      pdf_obj* pg = pdf_lookup_page_obj(ctx, doc, page_index);
      pdf_dict_put(ctx, ap, PDF_NAME(P), pg);
      pdf_obj* annots = pdf_dict_get(ctx, pg, PDF_NAME(Annots));
      if (!annots) annots = pdf_dict_put_array(ctx, pg, PDF_NAME(Annots), 4);
      pdf_array_push(ctx, annots, ap);
    });
    return a;
  };
  for (std::size_t i = 0; i < pages.size(); ++i)
    for (const std::string& text : pages[i].annots) add_annot(int(i), text);

  if (!extras.fields.empty()) {
    pdf_obj* fields = mu::call(ctx, [&] {
      // Root is the catalog; fields and pages are separate trees, joined only through the widgets
      // that appear in both.
      pdf_obj* root = pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root));
      pdf_obj* form = pdf_dict_put_dict(ctx, root, PDF_NAME(AcroForm), 2);
      return pdf_dict_put_array(ctx, form, PDF_NAME(Fields), 4);
    });
    for (const FieldSpec& f : extras.fields) {
      std::vector<mu::Object> widgets;
      for (const WidgetSpec& w : f.widgets)
        widgets.push_back(add_annot(w.page, "<< /Type /Annot /Subtype /Widget " + w.entries + " >>"));
      mu::Object top;
      // A single widget with no separate field entries serves as field and widget in one object,
      // as PDF allows. Otherwise a field object is made with the widgets as its Kids; for example,
      // one field with two widgets becomes a parent and two kids, each pointing back through
      // Parent.
      if (f.entries.empty() && widgets.size() == 1) {
        top = std::move(widgets[0]);
      } else {
        top = add_parsed(ctx, doc, "<< " + f.entries + " >>");
        pdf_obj* tp = top.get();
        pdf_obj* kids = mu::call(ctx, [&] { return pdf_dict_put_array(ctx, tp, PDF_NAME(Kids), 4); });
        for (mu::Object& w : widgets) {
          pdf_obj* wp = w.get();
          mu::call(ctx, [&] {
            pdf_array_push(ctx, kids, wp);
            pdf_dict_put(ctx, wp, PDF_NAME(Parent), tp);
          });
        }
      }
      // An unlisted field is left out of the form's Fields array, yet its widgets still stand in
      // their pages' Annots.
      if (f.listed) {
        pdf_obj* tp = top.get();
        mu::call(ctx, [&] { pdf_array_push(ctx, fields, tp); });
      }
    }
  }

  if (!extras.files.empty()) {
    // The name tree is a single flat node whose array alternates name and value, in the order of
    // extras.files.
    pdf_obj* names = mu::call(ctx, [&] {
      pdf_obj* root = pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root));
      pdf_obj* n = pdf_dict_put_dict(ctx, root, PDF_NAME(Names), 1);
      pdf_obj* ef = pdf_dict_put_dict(ctx, n, PDF_NAME(EmbeddedFiles), 1);
      return pdf_dict_put_array(ctx, ef, PDF_NAME(Names), 4);
    });
    for (const FileSpec& file : extras.files) {
      const char* name = file.name.c_str();
      mu::call(ctx, [&] { pdf_array_push_text_string(ctx, names, name); });
      if (file.broken) {
        // A broken entry has the integer 5 where a file specification belongs. Something must
        // still be pushed, or the name and value pairs after it would shift.
        mu::call(ctx, [&] { pdf_array_push_int(ctx, names, 5); });
        continue;
      }
      mu::Buffer data(ctx, mu::call(ctx, [&] {
        return fz_new_buffer_from_copied_data(ctx, file.data.data(), file.data.size());
      }));
      fz_buffer* dp = data.get();
      mu::Object fs(ctx, mu::call(ctx, [&] {
        // The two -1 values leave out the creation and modification dates, and the 0 leaves out
        // the checksum.
        return pdf_add_embedded_file(ctx, doc, name, "application/octet-stream", dp, -1, -1, 0);
      }));
      pdf_obj* fsp = fs.get();
      if (file.compress) {
        const unsigned char* src = file.data.data();
        std::size_t len = file.data.size();
        mu::call(ctx, [&] {
          // Swaps the stream's plain data for deflated data. Filter must name the encoding, and
          // the final 1 says that the bytes are already encoded; with 0, MuPDF would treat them as
          // plain data and remove the Filter.
          pdf_obj* stm = pdf_dict_getp(ctx, fsp, "EF/F");
          size_t out_len = 0;
          unsigned char* z = fz_new_deflated_data(ctx, &out_len, src, len, FZ_DEFLATE_DEFAULT);
          // The new buffer takes ownership of the deflated block, so dropping the buffer frees it
          // too.
          fz_buffer* zb = fz_new_buffer_from_data(ctx, z, out_len);
          fz_try(ctx) {
            pdf_dict_put(ctx, stm, PDF_NAME(Filter), PDF_NAME(FlateDecode));
            pdf_update_stream(ctx, doc, stm, zb, 1);
          }
          fz_always(ctx) { fz_drop_buffer(ctx, zb); }
          fz_catch(ctx) { fz_rethrow(ctx); }
        });
      }
      mu::call(ctx, [&] { pdf_array_push(ctx, names, fsp); });
    }
  }

  pdf_write_options opts = pdf_default_write_options;
  opts.do_compress = 1;
  // Removes objects that cannot be reached from the trailer, such as the graphics state wrappers.
  opts.do_garbage = 1;
  opts.do_encrypt = encrypt_method(write.encrypt);
  // Passwords matter only with encryption. All permission bits are set, and a password longer than
  // its option field is cut to fit.
  if (write.encrypt != Encrypt::None) {
    opts.permissions = ~0;
    fz_strlcpy(opts.upwd_utf8, write.user_password.c_str(), sizeof opts.upwd_utf8);
    fz_strlcpy(opts.opwd_utf8, write.owner_password.c_str(), sizeof opts.opwd_utf8);
  }
  mu::Buffer out(ctx, mu::call(ctx, [&] { return fz_new_buffer(ctx, 4096); }));
  fz_buffer* ob = out.get();
  mu::call(ctx, [&] {
    fz_output* o = fz_new_output_with_buffer(ctx, ob);
    fz_try(ctx) {
      pdf_write_document(ctx, doc, o, &opts);
      // Closing finishes the output and can itself fail, so it belongs in the try block; dropping
      // only releases the output.
      fz_close_output(ctx, o);
    }
    fz_always(ctx) { fz_drop_output(ctx, o); }
    fz_catch(ctx) { fz_rethrow(ctx); }
  });
  return out;
}

}  // namespace

PageSpec text_page(const std::string& text, float width, float height) {
  PageSpec p;
  p.width = width;
  p.height = height;
  // The baseline starts 72 pt from the left and 96 pt below the top, cut to whole points: a height
  // of 841.89 gives 745. The text goes into a PDF string literal as it is, so backslashes and
  // unpaired parentheses must arrive escaped.
  p.content = "BT /F1 24 Tf 72 " + std::to_string(int(height - 96)) + " Td (" + text + ") Tj ET";
  return p;
}

Bytes make_pdf(const std::vector<PageSpec>& pages, const WriteSpec& write) {
  return make_pdf(pages, DocExtras{}, write);
}

Bytes make_pdf(const std::vector<PageSpec>& pages, const DocExtras& extras, const WriteSpec& write) {
  fz_context* ctx = test_ctx();
  mu::Buffer buf = build(ctx, pages, extras, write);
  return mu::buffer_bytes(ctx, buf.get());
}

TempDir::TempDir() {
  const char* base = std::getenv("QV_TEST_TMP");
  // An unset and an empty variable both fall back to /tmp.
  std::string root = base && *base ? base : "/tmp";
  std::filesystem::create_directories(root);
  std::string tmpl = root + "/qvtest-XXXXXX";
  // mkdtemp replaces the six X's in place and creates the folder for the owner only, so parallel
  // tests get different paths.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  // Errors go into ec, since a destructor must not throw them; a folder that cannot be removed
  // stays behind. Owner rights are added back first because a test may have taken them away, and
  // removal needs them. Only the top folder is changed, not those inside it.
  std::error_code ec;
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

void write_file(const std::string& path, const Bytes& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  // A failed open also leaves the stream in a failed state and turns the write into a no-op, so
  // this one check covers both. The parent folder must already exist.
  if (!f) throw std::runtime_error("cannot write " + path);
}

Bytes read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) throw std::runtime_error("cannot read " + path);
  // The stream buffer iterator reads raw bytes without skipping white space; an empty file gives
  // empty Bytes.
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

Decoded decode_image(const Bytes& bytes) {
  fz_context* ctx = test_ctx();
  mu::Buffer buf(ctx, mu::call(ctx, [&] {
    return fz_new_buffer_from_copied_data(ctx, bytes.data(), bytes.size());
  }));
  fz_buffer* b = buf.get();
  // A plain pointer without an owner, so both the catch block and the normal path below have to
  // drop it.
  fz_image* img = mu::call(ctx, [&] { return fz_new_image_from_buffer(ctx, b); });
  mu::Pixmap pix(ctx, nullptr);
  try {
    pix = mu::Pixmap(ctx, mu::call(ctx, [&] {
      // The null arguments ask for the whole image at its own size, with no sub-area or scaling.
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
  // MuPDF's n counts alpha, so it is subtracted. stored_components keeps the decoded count, while
  // components tells how samples is laid out: grey is 1 stored but 3 in samples.
  d.stored_components = pix->n - pix->alpha;
  const bool grey = d.stored_components == 1;
  d.components = grey ? 3 : d.stored_components;
  for (int y = 0; y < pix->h; ++y) {
    const unsigned char* row = pix->samples + std::size_t(y) * pix->stride;
    if (!grey) {
      // Copies only the pixels of the row, because stride may be larger than w * n. A 3-pixel RGB
      // row with alpha gives 12 bytes.
      d.samples.insert(d.samples.end(), row, row + std::size_t(pix->w) * pix->n);
      continue;
    }
    for (int x = 0; x < pix->w; ++x, row += pix->n) {
      // Grey is repeated as red, green and blue, with alpha after it if present: grey 128 with
      // alpha 255 becomes 128, 128, 128, 255.
      d.samples.insert(d.samples.end(), 3, row[0]);
      if (d.alpha) d.samples.push_back(row[1]);
    }
  }
  return d;
}

}  // namespace qv::test
