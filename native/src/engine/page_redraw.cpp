/*
 * Draws a page from an altered copy of its resource dictionary, so that images or Type 3 fonts
 * that spoil a drawing drop out while the document keeps its own objects. Both drawing functions
 * take the same path: they go through the page's resource entries, collect the troublesome ones,
 * answer 0 before touching the device when there are none, and otherwise pass shallow copies with
 * those entries removed or replaced to draw_with_resources. Pointers read from dictionaries are
 * borrowed; the copies are held by mu::Object until the drawing returns.
 */
#include "engine/page_redraw.h"

#include <set>
#include <vector>

namespace qv::engine {

namespace {

// Draws the page's content with resources `res` in place of its own, then
// its annotations and widgets, as pdf_run_page does.
void draw_with_resources(fz_context* ctx, pdf_page* page, pdf_obj* res, fz_device* dev, fz_matrix ctm,
                         fz_cookie* cookie) {
  pdf_document* doc = page->doc;
  pdf_obj* contents = mu::call(ctx, [&] { return pdf_page_contents(ctx, page); });
  // The run processor needs the whole transform, so the page's own goes first and ctm after it.
  // The annotation and widget calls below get plain ctm because MuPDF applies the page's transform
  // in them itself; page_ctm there would apply it twice.
  fz_matrix page_ctm = mu::call(ctx, [&] {
    fz_rect media;
    fz_matrix m;
    pdf_page_transform(ctx, page, &media, &m);
    return fz_concat(m, ctm);
  });
  mu::Processor proc(ctx, mu::call(ctx, [&] {
    return pdf_new_run_processor(ctx, dev, page_ctm, "View", nullptr, nullptr, cookie);
  }));
  pdf_processor* p = proc.get();
  mu::call(ctx, [&] {
    pdf_process_contents(ctx, p, doc, res, contents, cookie);
    // Closing unwinds graphics state the content left open, so it comes before the annotations go
    // to the same device.
    pdf_close_processor(ctx, p);
    pdf_run_page_annots(ctx, page, dev, ctm, cookie);
    pdf_run_page_widgets(ctx, page, dev, ctm, cookie);
  });
}

bool is_image(fz_context* ctx, pdf_obj* xobj) {
  return mu::call(ctx, [&] { return pdf_name_eq(ctx, pdf_dict_get(ctx, xobj, PDF_NAME(Subtype)), PDF_NAME(Image)) != 0; });
}

// Multiplied as doubles because the product can pass an int: 50000 by 50000 is 2.5e9. The test is
// strict, so 40000 by 25000, exactly 1e9, is not oversized. A missing Width or Height reads as 0
// and so never counts as too large.
bool oversized(fz_context* ctx, pdf_obj* image) {
  return mu::call(ctx, [&] {
    return double(pdf_dict_get_int(ctx, image, PDF_NAME(Width))) * double(pdf_dict_get_int(ctx, image, PDF_NAME(Height))) >
           kMaxDrawnPixels;
  });
}

}  // namespace

bool has_oversized_images(fz_context* ctx, pdf_page* page) {
  pdf_obj* res = mu::call(ctx, [&] { return pdf_page_resources(ctx, page); });
  pdf_obj* xobjects = mu::call(ctx, [&] { return pdf_dict_get(ctx, res, PDF_NAME(XObject)); });
  // Without resources or XObjects the dictionary is null, which MuPDF gives length 0, so the
  // answer is false.
  const int n = mu::call(ctx, [&] { return pdf_dict_len(ctx, xobjects); });
  for (int i = 0; i < n; ++i) {
    pdf_obj* xobj = mu::call(ctx, [&] { return pdf_dict_get_val(ctx, xobjects, i); });
    if (is_image(ctx, xobj) && oversized(ctx, xobj)) return true;
  }
  return false;
}

int draw_without_bad_images(fz_context* ctx, pdf_page* page, fz_device* dev, fz_matrix ctm,
                            fz_cookie* cookie) {
  pdf_document* doc = page->doc;
  pdf_obj* res = mu::call(ctx, [&] { return pdf_page_resources(ctx, page); });
  pdf_obj* xobjects = mu::call(ctx, [&] { return pdf_dict_get(ctx, res, PDF_NAME(XObject)); });
  int n = mu::call(ctx, [&] { return pdf_dict_len(ctx, xobjects); });
  std::vector<pdf_obj*> bad;  // names, borrowed from the dictionary
  for (int i = 0; i < n; ++i) {
    pdf_obj* xobj = mu::call(ctx, [&] { return pdf_dict_get_val(ctx, xobjects, i); });
    if (!is_image(ctx, xobj)) continue;
    try {
      // Tested before loading, so a huge image is not loaded just to be checked. The catch below
      // files it with the images that fail to load.
      if (oversized(ctx, xobj)) throw mu::Error(FZ_ERROR_GENERIC, "image too large to draw");
      mu::call(ctx, [&] { fz_drop_image(ctx, pdf_load_image(ctx, doc, xobj)); });
    } catch (const mu::Error& e) {
      // An abort or a lack of memory says nothing about this image, so it ends the whole call
      // instead of marking the image bad.
      if (e.code() == FZ_ERROR_ABORT || e.code() == FZ_ERROR_MEMORY) throw;
      bad.push_back(mu::call(ctx, [&] { return pdf_dict_get_key(ctx, xobjects, i); }));
    }
  }
  if (bad.empty()) return 0;

  // The page's resources as a copy without them; the document is untouched.
  mu::Object kept(ctx, mu::call(ctx, [&] { return pdf_copy_dict(ctx, res); }));
  // The copy of the resources is shallow and still shares this dictionary with the document, so it
  // needs a copy of its own before names are deleted.
  mu::Object kept_xobjects(ctx, mu::call(ctx, [&] { return pdf_copy_dict(ctx, xobjects); }));
  pdf_obj* r = kept.get();
  pdf_obj* x = kept_xobjects.get();
  mu::call(ctx, [&] {
    for (pdf_obj* name : bad) pdf_dict_del(ctx, x, name);
    pdf_dict_put(ctx, r, PDF_NAME(XObject), x);
  });
  draw_with_resources(ctx, page, r, dev, ctm, cookie);
  return int(bad.size());
}

namespace {

bool is_type3(fz_context* ctx, pdf_obj* font) {
  return mu::call(ctx, [&] { return pdf_name_eq(ctx, pdf_dict_get(ctx, font, PDF_NAME(Subtype)), PDF_NAME(Type3)) != 0; });
}

// The fonts a Type 3 font's glyphs may use: its own resources', or the
// page's when it has none.
pdf_obj* glyph_fonts(fz_context* ctx, pdf_obj* font, pdf_obj* page_fonts) {
  return mu::call(ctx, [&] {
    pdf_obj* res = pdf_dict_get(ctx, font, PDF_NAME(Resources));
    // A font with Resources but no Font entry gives null, read as no fonts; it does not fall back
    // to the page's.
    return res ? pdf_dict_get(ctx, res, PDF_NAME(Font)) : page_fonts;
  });
}

// Whether `from`, through the fonts its glyphs use, reaches `target`.
bool reaches(fz_context* ctx, pdf_obj* from, pdf_obj* target, pdf_obj* page_fonts, std::set<pdf_obj*>& seen, int depth) {
  // `seen` stops the search from circling in a loop that misses the target. Depth starts at 0, so
  // a plain loop of 17 fonts is still found and one of 18 is not.
  if (depth > 16 || !seen.insert(from).second) return false;
  pdf_obj* fonts = glyph_fonts(ctx, from, page_fonts);
  const int n = mu::call(ctx, [&] { return pdf_dict_len(ctx, fonts); });
  for (int i = 0; i < n; ++i) {
    // Resolved, two references to one font give the same pointer, which the comparison with
    // `target` and the set both rely on.
    pdf_obj* f = mu::call(ctx, [&] { return pdf_resolve_indirect(ctx, pdf_dict_get_val(ctx, fonts, i)); });
    if (!f || !is_type3(ctx, f)) continue;
    // The target is compared before recursing, so a search from a font to itself works although
    // `seen` already holds it: for A using B using A, B is entered and its entry A matches.
    if (f == target || reaches(ctx, f, target, page_fonts, seen, depth + 1)) return true;
  }
  return false;
}

}  // namespace

int draw_without_type3_loops(fz_context* ctx, pdf_page* page, fz_device* dev, fz_matrix ctm,
                             fz_cookie* cookie) {
  pdf_obj* res = mu::call(ctx, [&] { return pdf_page_resources(ctx, page); });
  pdf_obj* fonts = mu::call(ctx, [&] { return pdf_dict_get(ctx, res, PDF_NAME(Font)); });
  const int n = mu::call(ctx, [&] { return pdf_dict_len(ctx, fonts); });
  std::vector<int> looping;  // indices into the page's fonts
  for (int i = 0; i < n; ++i) {
    pdf_obj* f = mu::call(ctx, [&] { return pdf_resolve_indirect(ctx, pdf_dict_get_val(ctx, fonts, i)); });
    // A fresh set for each font: one shared between searches would cut this one short at fonts an
    // earlier search had visited.
    std::set<pdf_obj*> seen;
    if (f && is_type3(ctx, f) && reaches(ctx, f, f, fonts, seen, 0)) looping.push_back(i);
  }
  if (looping.empty()) return 0;

  // Copies, so the document is untouched: each looping font's glyphs see
  // fonts whose looping members have no glyphs at all.
  mu::Object kept(ctx, mu::call(ctx, [&] { return pdf_copy_dict(ctx, res); }));
  mu::Object kept_fonts(ctx, mu::call(ctx, [&] { return pdf_copy_dict(ctx, fonts); }));
  std::vector<mu::Object> copies;
  for (int i : looping) {
    pdf_obj* font = mu::call(ctx, [&] { return pdf_resolve_indirect(ctx, pdf_dict_get_val(ctx, fonts, i)); });
    mu::Object inner(ctx, mu::call(ctx, [&] { return pdf_copy_dict(ctx, glyph_fonts(ctx, font, fonts)); }));
    // The fonts of its glyphs that lead back to it lose their glyphs.
    std::vector<int> back;
    const int m = mu::call(ctx, [&] { return pdf_dict_len(ctx, inner.get()); });
    for (int k = 0; k < m; ++k) {
      pdf_obj* f = mu::call(ctx, [&] { return pdf_resolve_indirect(ctx, pdf_dict_get_val(ctx, inner.get(), k)); });
      std::set<pdf_obj*> seen;
      if (f && is_type3(ctx, f) && (f == font || reaches(ctx, f, font, fonts, seen, 0))) back.push_back(k);
    }
    for (int k : back) {
      pdf_obj* in = inner.get();
      mu::Object silent(ctx, mu::call(ctx, [&] { return pdf_copy_dict(ctx, pdf_resolve_indirect(ctx, pdf_dict_get_val(ctx, in, k))); }));
      pdf_obj* sl = silent.get();
      mu::call(ctx, [&] {
        // Only CharProcs is emptied; the copy's other entries, such as its widths, stay, so the
        // name still leads to a Type 3 font.
        pdf_dict_put_dict(ctx, sl, PDF_NAME(CharProcs), 0);
        pdf_dict_put(ctx, in, pdf_dict_get_key(ctx, in, k), sl);
      });
    }
    // A font without its own Resources draws with the page's, so those are the base here; its
    // glyphs then keep their other resources when Font is replaced.
    mu::Object inner_res(ctx, mu::call(ctx, [&] {
      pdf_obj* own = pdf_dict_get(ctx, font, PDF_NAME(Resources));
      return own ? pdf_copy_dict(ctx, own) : pdf_copy_dict(ctx, res);
    }));
    mu::Object shown(ctx, mu::call(ctx, [&] { return pdf_copy_dict(ctx, font); }));
    pdf_obj* in = inner.get();
    pdf_obj* ir = inner_res.get();
    pdf_obj* sh = shown.get();
    pdf_obj* kf = kept_fonts.get();
    // The page's own name for the font, so the content's text finds the copy. If F1's glyphs use
    // F1, the page's F1 becomes `shown`, glyphs intact, and the F1 inside it the silent copy,
    // which ends the loop after one level.
    pdf_obj* key = mu::call(ctx, [&] { return pdf_dict_get_key(ctx, fonts, i); });
    mu::call(ctx, [&] {
      pdf_dict_put(ctx, ir, PDF_NAME(Font), in);
      pdf_dict_put(ctx, sh, PDF_NAME(Resources), ir);
      pdf_dict_put(ctx, kf, key, sh);
    });
    copies.push_back(std::move(shown));
  }
  pdf_obj* r = kept.get();
  pdf_obj* kf = kept_fonts.get();
  mu::call(ctx, [&] { pdf_dict_put(ctx, r, PDF_NAME(Font), kf); });
  draw_with_resources(ctx, page, r, dev, ctm, cookie);
  return int(looping.size());
}

}  // namespace qv::engine
