/*
 * Walks page content and annotation appearances with a MuPDF processor that draws nothing: its
 * callbacks only record where device CMYK or RGB is selected and whether a font without an
 * embedded file is set. scan_stream runs one such walk; scan_page and scan_annotation choose what
 * it reads, and op_form re-enters the interpreter for nested forms. Colour is filed under the
 * object number of the form whose resources apply, or under the page when there is none.
 * check_flavour merges the walks of a whole document into the lists a later step can use to place
 * default colour spaces.
 */
#include "export/archival_colour.h"
#include "engine/page_tree.h"

#include "engine/render_budget.h"

#include <cstring>
#include <map>
#include <set>
#include <string>

namespace qv::exporter::archival::colour {

namespace {

// Forms at this depth are skipped without an error. It bounds the recursion of op_form for long
// chains of distinct forms, which the cycle check does not stop.
constexpr int kMaxFormDepth = 16;

// Colour-space families by the names content and resources use for them.
bool is_cmyk_name(const char* n) { return n && (!std::strcmp(n, "DeviceCMYK") || !std::strcmp(n, "CMYK")); }
bool is_rgb_name(const char* n) { return n && (!std::strcmp(n, "DeviceRGB") || !std::strcmp(n, "RGB")); }

// MuPDF allocates this as raw zeroed memory and runs no constructor or destructor, so the sets are
// held by pointer and belong to scan_stream. Fields it does not set start as 0 or false.
struct ColourProc {
  // Must stay the first member: MuPDF passes callbacks a pdf_processor pointer, and cp casts it
  // back to the whole struct.
  pdf_processor super;
  pdf_document* doc;
  // The resources names are looked up in at this moment; op_form swaps them while it walks a form
  // that has its own.
  pdf_obj* res;
  bool forms;            // follow form XObjects
  int depth;
  int owner;             // object number of the form whose resources apply; 0 for the page's
  // Both concern CMYK only, and only content at depth 0, outside any form.
  bool top_ops, top_images;
  bool page_cmyk, page_rgb;
  bool bare_font;        // text shown in a font that is not embedded
  std::set<int>* cmyk_forms;
  std::set<int>* rgb_forms;
  std::set<int>* chain;  // forms being walked, against cycles
  fz_cookie* cookie;     // stops the walk at the read limits
};

ColourProc* cp(pdf_processor* p) { return reinterpret_cast<ColourProc*>(p); }

void saw_cmyk(ColourProc* p) {
  if (p->owner) p->cmyk_forms->insert(p->owner);
  else p->page_cmyk = true;
}

void saw_rgb(ColourProc* p) {
  if (p->owner) p->rgb_forms->insert(p->owner);
  else p->page_rgb = true;
}

// The family of a colour-space object: +1 CMYK, +2 RGB (an Indexed space by its base).
int family(fz_context* ctx, pdf_obj* cs) {
  cs = pdf_resolve_indirect(ctx, cs);
  // An Indexed space is judged by its base: [/Indexed /DeviceCMYK 255 ...] gives 1.
  if (pdf_is_array(ctx, cs) && pdf_name_eq(ctx, pdf_array_get(ctx, cs, 0), PDF_NAME(Indexed)))
    cs = pdf_resolve_indirect(ctx, pdf_array_get(ctx, cs, 1));
  // A space still in array form here, such as [/ICCBased ...], is not counted as device colour,
  // nor is a missing one.
  if (!pdf_is_name(ctx, cs)) return 0;
  const char* n = pdf_to_name(ctx, cs);
  return is_cmyk_name(n) ? 1 : is_rgb_name(n) ? 2 : 0;
}

void note_family(ColourProc* p, int f, bool top_image) {
  if (f == 1) {
    saw_cmyk(p);
    if (top_image && p->depth == 0) p->top_images = true;
  } else if (f == 2) {
    saw_rgb(p);
  }
}

// Gives a borrowed object, or null when the category or the name is absent; family turns null into
// 0.
pdf_obj* named(fz_context* ctx, pdf_obj* res, pdf_obj* kind, const char* name) {
  return pdf_dict_gets(ctx, pdf_dict_get(ctx, res, kind), name);
}

void op_cmyk(fz_context*, pdf_processor* p, float, float, float, float) {
  if (cp(p)->depth == 0) cp(p)->top_ops = true;
  saw_cmyk(cp(p));
}
void op_rgb(fz_context*, pdf_processor* p, float, float, float) { saw_rgb(cp(p)); }
void op_space(fz_context*, pdf_processor* p, const char* name, fz_colorspace*) {
  note_family(cp(p), is_cmyk_name(name) ? 1 : is_rgb_name(name) ? 2 : 0, false);
}
void op_image(fz_context* ctx, pdf_processor* p, const char* name, fz_image*) {
  pdf_obj* dict = named(ctx, cp(p)->res, PDF_NAME(XObject), name);
  note_family(cp(p), family(ctx, pdf_dict_get(ctx, dict, PDF_NAME(ColorSpace))), true);
}
void op_inline(fz_context*, pdf_processor* p, fz_image*, const char* cs_name) {
  note_family(cp(p), is_cmyk_name(cs_name) ? 1 : is_rgb_name(cs_name) ? 2 : 0, true);
}
void op_shade(fz_context* ctx, pdf_processor* p, const char* name, fz_shade*) {
  pdf_obj* dict = named(ctx, cp(p)->res, PDF_NAME(Shading), name);
  note_family(cp(p), family(ctx, pdf_dict_get(ctx, dict, PDF_NAME(ColorSpace))), false);
}

void op_font(fz_context*, pdf_processor* p, const char*, pdf_font_desc* font, float) {
  // Set as soon as the font is selected, even if no text follows, and also from inside forms. Type
  // 3 fonts are exempt because their glyphs are content streams in the file itself.
  if (font && !font->is_embedded && !(font->font && font->font->t3procs)) cp(p)->bare_font = true;
}

void op_form(fz_context* ctx, pdf_processor* proc, const char*, pdf_obj* form, pdf_obj*) {
  ColourProc* p = cp(proc);
  const int num = pdf_to_num(ctx, form);
  // The chain holds only the forms now open, so form 9 drawing 12 drawing 9 stops there, while a
  // form drawn twice in a row is walked twice. That matters for a form without resources, whose
  // colour may belong to a different owner each time.
  if (!p->forms || p->depth >= kMaxFormDepth || (num && p->chain->count(num))) return;
  pdf_obj* own = pdf_dict_get(ctx, form, PDF_NAME(Resources));
  pdf_obj* saved_res = p->res;
  const int saved_owner = p->owner;
  p->depth++;
  // A form without resources keeps its caller's, so its colour is filed under the caller's owner
  // too.
  if (own) {
    p->res = own;
    p->owner = num;
  }
  if (num) p->chain->insert(num);
  fz_try(ctx) { pdf_process_contents(ctx, proc, p->doc, p->res, form, p->cookie); }
  // The caller's walk goes on even after a failed form, so its depth, resources and owner must be
  // restored on both paths.
  fz_always(ctx) {
    if (num) p->chain->erase(num);
    p->depth--;
    p->res = saved_res;
    p->owner = saved_owner;
  }
  fz_catch(ctx) {}  // a form that cannot be read paints nothing here
}

struct Scan {
  bool top_ops = false, top_images = false, page_cmyk = false, page_rgb = false, bare_font = false;
  std::set<int> cmyk_forms, rgb_forms;
};

// Scans `contents` drawn with `resources` (MuPDF objects of the page or an
// appearance); `owner` is the object number of the stream whose resources
// apply, 0 for the page's.
Scan scan_stream(fz_context* ctx, pdf_document* doc, pdf_obj* resources, pdf_obj* contents, bool forms,
                 int owner = 0) {
  // Declared before the processor, which keeps pointers into this and the chain and so must be
  // destroyed first.
  Scan out;
  std::set<int> chain;
  mu::Processor proc(ctx, mu::call(ctx, [&] {
    auto* p = static_cast<ColourProc*>(pdf_new_processor(ctx, sizeof(ColourProc)));
    // Fill and stroke operators share a callback. MuPDF skips operators that have none, so grey,
    // paths and text drawing cost nothing here.
    p->super.op_k = p->super.op_K = op_cmyk;
    p->super.op_rg = p->super.op_RG = op_rgb;
    p->super.op_cs = p->super.op_CS = op_space;
    p->super.op_Do_image = op_image;
    p->super.op_BI = op_inline;
    p->super.op_sh = op_shade;
    p->super.op_Do_form = op_form;
    p->super.op_Tf = op_font;
    p->doc = doc;
    p->forms = forms;
    p->cmyk_forms = &out.cmyk_forms;
    p->rgb_forms = &out.rgb_forms;
    p->owner = owner;
    p->chain = &chain;
    return &p->super;
  }));
  ColourProc* p = cp(proc.get());
  // Read within a render's limits: content too long to read cannot be
  // checked, which is an error rather than a pass.
  engine::RenderBudget budget(0, engine::kReadLimits);
  // Stored in the processor as well, so that nested forms count against the same limits as the
  // stream that draws them.
  p->cookie = budget.cookie();
  try {
    mu::call(ctx, [&] {
      p->res = resources;
      pdf_process_contents(ctx, proc.get(), doc, resources, contents, p->cookie);
      pdf_close_processor(ctx, proc.get());
    });
  } catch (const mu::Error&) {
    // Content that fails for a reason other than the limits counts as painting nothing; what was
    // noted before the error is dropped.
    if (budget.stopped().empty()) return Scan{};
  }
  // Asked after a normal end too, since op_form swallows errors raised inside a form, including
  // one caused by a limit.
  if (std::string why = budget.stopped(); !why.empty()) throw mu::Error(FZ_ERROR_ABORT, why);
  out.top_ops = p->top_ops;
  out.top_images = p->top_images;
  out.page_cmyk = p->page_cmyk;
  out.page_rgb = p->page_rgb;
  out.bare_font = p->bare_font;
  return out;
}

// An error that stopped reading page `index`, named as the page's.
[[noreturn]] void page_stopped(const mu::Error& e, int index) {
  // Counts pages from one, so index 0 reads "page 1: ...". The code is kept so that callers can
  // still recognise a stop at the limits.
  throw mu::Error(e.code(), "page " + std::to_string(index + 1) + ": " + e.what());
}

Scan scan_page(fz_context* ctx, pdf_document* doc, int index, bool forms) {
  pdf_obj* res = nullptr;
  pdf_obj* contents = nullptr;
  pdf_obj* page = engine::settled_page(ctx, doc, index);
  mu::call(ctx, [&] {
    // Resources may sit on an ancestor in the page tree, whereas Contents is read from the page
    // alone.
    res = pdf_dict_get_inheritable(ctx, page, PDF_NAME(Resources));
    contents = pdf_dict_get(ctx, page, PDF_NAME(Contents));
  });
  try {
    return scan_stream(ctx, doc, res, contents, forms);
  } catch (const mu::Error& e) {
    if (e.code() != FZ_ERROR_ABORT) throw;
    page_stopped(e, index);
  }
}

// An annotation's normal appearances (each state): text in fonts not
// embedded, and the device colour each paints (owned by the appearance).
Scan scan_annotation(fz_context* ctx, pdf_document* doc, pdf_obj* annot) {
  Scan all;
  std::vector<pdf_obj*> streams;
  mu::call(ctx, [&] {
    pdf_obj* n = pdf_dict_getp(ctx, pdf_resolve_indirect(ctx, annot), "AP/N");
    // Tested first because MuPDF also reports a stream as a dictionary; the other order would take
    // the entries of the stream's own dictionary for states.
    if (pdf_is_stream(ctx, n)) {
      streams.push_back(n);
    } else if (pdf_is_dict(ctx, n)) {
      for (int k = 0; k < pdf_dict_len(ctx, n); ++k)
        if (pdf_obj* v = pdf_dict_get_val(ctx, n, k); pdf_is_stream(ctx, v)) streams.push_back(v);
    }
  });
  for (pdf_obj* stm : streams) {
    pdf_obj* res = mu::call(ctx, [&] { return pdf_dict_get(ctx, stm, PDF_NAME(Resources)); });
    const int num = mu::call(ctx, [&] { return pdf_to_num(ctx, stm); });
    // Starting with the appearance's number as owner files its colour under that object even when
    // it has no resources, so the page flags stay false and are not merged below.
    Scan s = scan_stream(ctx, doc, res, stm, true, num);
    all.bare_font |= s.bare_font;
    all.cmyk_forms.insert(s.cmyk_forms.begin(), s.cmyk_forms.end());
    all.rgb_forms.insert(s.rgb_forms.begin(), s.rgb_forms.end());
  }
  return all;
}

// The same for every annotation of a page.
Scan scan_appearances(fz_context* ctx, pdf_document* doc, pdf_obj* page) {
  Scan all;
  for (const mu::Object& a : page_annots(ctx, doc, page)) {
    Scan s = scan_annotation(ctx, doc, a.get());
    all.bare_font |= s.bare_font;
    all.cmyk_forms.insert(s.cmyk_forms.begin(), s.cmyk_forms.end());
    all.rgb_forms.insert(s.rgb_forms.begin(), s.rgb_forms.end());
  }
  return all;
}

// Prints the values as given; check_flavour passes indexes from zero, so the first and third pages
// read "[0, 2]".
std::string page_list(const std::vector<std::uint16_t>& pages) {
  std::string s = "[";
  for (std::size_t i = 0; i < pages.size(); ++i) s += (i ? ", " : "") + std::to_string(pages[i]);
  return s + "]";
}

}  // namespace

bool shows_unembedded_font(fz_context* ctx, pdf_document* doc, pdf_obj* annot) {
  return scan_annotation(ctx, doc, annot).bare_font;
}

// Covers the page's own content only: forms are not followed and annotations are not looked at.
TopLevel top_level(fz_context* ctx, pdf_document* doc, int page) {
  Scan s = scan_page(ctx, doc, page, false);
  return {s.top_ops, s.top_images};
}

// Answers an Error only for fonts missing from appearances; reaching a read limit throws mu::Error
// naming the page.
Result<DeviceColour> check_flavour(fz_context* ctx, pdf_document* doc, Flavour flavour) {
  DeviceColour use;
  std::vector<std::uint16_t> bare_font_pages;
  // Sets, so a form shared by several pages is listed once, in ascending order.
  std::set<int> cmyk_forms, rgb_forms;
  const int pages = engine::page_count(ctx, doc);
  // A page listed many times is scanned once.
  struct Found {
    bool bare_font, rgb, cmyk;
  };
  std::map<pdf_obj*, Found> scanned;
  for (int i = 0; i < pages; ++i) {
    pdf_obj* page = engine::settled_page(ctx, doc, i);
    auto known = scanned.find(page);
    if (known == scanned.end()) {
      Scan shown;
      try {
        shown = scan_appearances(ctx, doc, page);
      } catch (const mu::Error& e) {
        if (e.code() != FZ_ERROR_ABORT) throw;
        page_stopped(e, i);
      }
      Found found{shown.bare_font, false, false};
      // For PDF/E only the fonts of appearances are checked, and all four colour lists stay empty.
      if (flavour != Flavour::PdfE) {
        // Only the colour of this scan is used; fonts in the page's own content do not affect the
        // result here.
        Scan s = scan_page(ctx, doc, i, true);
        found.rgb = s.page_rgb;
        found.cmyk = s.page_cmyk;
        for (Scan* from : {&s, &shown}) {
          cmyk_forms.insert(from->cmyk_forms.begin(), from->cmyk_forms.end());
          rgb_forms.insert(from->rgb_forms.begin(), from->rgb_forms.end());
        }
      }
      known = scanned.emplace(page, found).first;
    }
    // Outside the lookup on purpose: a page object found at indexes 2 and 5 is scanned once but
    // listed under both.
    if (known->second.bare_font) bare_font_pages.push_back(std::uint16_t(i));
    if (known->second.rgb) use.rgb_pages.push_back(std::uint16_t(i));
    if (known->second.cmyk) use.cmyk_pages.push_back(std::uint16_t(i));
  }
  if (!bare_font_pages.empty())
    return Error{"archival: fonts not embedded in annotation appearances on pages " + page_list(bare_font_pages)};
  use.cmyk_forms.assign(cmyk_forms.begin(), cmyk_forms.end());
  use.rgb_forms.assign(rgb_forms.begin(), rgb_forms.end());
  return use;
}

}  // namespace qv::exporter::archival::colour
