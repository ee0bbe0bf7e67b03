#include "engine/page_redraw.h"

#include <vector>

namespace qv::engine {

int draw_without_bad_images(fz_context* ctx, pdf_page* page, fz_device* dev, fz_matrix ctm,
                            fz_cookie* cookie) {
  pdf_document* doc = page->doc;
  pdf_obj* res = mu::call(ctx, [&] { return pdf_page_resources(ctx, page); });
  pdf_obj* xobjects = mu::call(ctx, [&] { return pdf_dict_get(ctx, res, PDF_NAME(XObject)); });
  int n = mu::call(ctx, [&] { return pdf_dict_len(ctx, xobjects); });
  std::vector<pdf_obj*> bad;  // names, borrowed from the dictionary
  for (int i = 0; i < n; ++i) {
    pdf_obj* xobj = mu::call(ctx, [&] { return pdf_dict_get_val(ctx, xobjects, i); });
    bool image = mu::call(ctx, [&] {
      return pdf_name_eq(ctx, pdf_dict_get(ctx, xobj, PDF_NAME(Subtype)), PDF_NAME(Image)) != 0;
    });
    if (!image) continue;
    try {
      mu::call(ctx, [&] { fz_drop_image(ctx, pdf_load_image(ctx, doc, xobj)); });
    } catch (const mu::Error& e) {
      if (e.code() == FZ_ERROR_ABORT || e.code() == FZ_ERROR_MEMORY) throw;
      bad.push_back(mu::call(ctx, [&] { return pdf_dict_get_key(ctx, xobjects, i); }));
    }
  }
  if (bad.empty()) return 0;

  // The page's resources as a copy without them; the document is untouched.
  mu::Object kept(ctx, mu::call(ctx, [&] { return pdf_copy_dict(ctx, res); }));
  mu::Object kept_xobjects(ctx, mu::call(ctx, [&] { return pdf_copy_dict(ctx, xobjects); }));
  pdf_obj* r = kept.get();
  pdf_obj* x = kept_xobjects.get();
  mu::call(ctx, [&] {
    for (pdf_obj* name : bad) pdf_dict_del(ctx, x, name);
    pdf_dict_put(ctx, r, PDF_NAME(XObject), x);
  });
  pdf_obj* contents = mu::call(ctx, [&] { return pdf_page_contents(ctx, page); });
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
    pdf_process_contents(ctx, p, doc, r, contents, cookie);
    pdf_close_processor(ctx, p);
    pdf_run_page_annots(ctx, page, dev, ctm, cookie);
    pdf_run_page_widgets(ctx, page, dev, ctm, cookie);
  });
  return int(bad.size());
}

}  // namespace qv::engine
