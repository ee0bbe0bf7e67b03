// The standard fonts that annotation appearances name without embedding
// them, embedded: the built-in face MuPDF draws them with (URW's
// metric-compatible Nimbus and Dingbats faces), keeping each font
// dictionary's encoding, so the codes the appearances show stay the same
// glyphs.
#include "export/archival.h"
#include "engine/page_tree.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <string>

namespace qv::exporter::archival {

namespace {

constexpr int kMaxFormDepth = 16;

// The standard font a base font name stands for ("Arial,Bold" is
// Helvetica-Bold), or empty.
std::string standard_name(std::string base) {
  if (base.size() > 7 && base[6] == '+') base = base.substr(7);  // a subset tag
  std::string key;
  for (char c : base)
    if (std::isalnum(static_cast<unsigned char>(c))) key += char(std::tolower(static_cast<unsigned char>(c)));
  if (key == "symbol" || key == "symbolmt") return "Symbol";
  if (key == "zapfdingbats" || key == "itczapfdingbats") return "ZapfDingbats";
  const bool bold = key.find("bold") != std::string::npos;
  const bool italic = key.find("italic") != std::string::npos || key.find("oblique") != std::string::npos;
  auto styled = [&](const char* family, const char* regular, const char* slant) {
    std::string s = family;
    if (!bold && !italic) return s + regular;
    return s + "-" + (bold ? "Bold" : "") + (italic ? slant : "");
  };
  if (key.starts_with("helvetica") || key.starts_with("arial")) return styled("Helvetica", "", "Oblique");
  if (key.starts_with("courier")) return styled("Courier", "", "Oblique");
  if (key.starts_with("times")) return styled("Times", "-Roman", "Italic");
  return {};
}

// MuPDF calls only.
bool embedded(fz_context* ctx, pdf_obj* font) {
  pdf_obj* desc = pdf_dict_get(ctx, font, PDF_NAME(FontDescriptor));
  return pdf_dict_get(ctx, desc, PDF_NAME(FontFile)) || pdf_dict_get(ctx, desc, PDF_NAME(FontFile2)) ||
         pdf_dict_get(ctx, desc, PDF_NAME(FontFile3));
}

// A simple font, not embedded, naming a standard font: that font's name.
std::string replaceable(fz_context* ctx, pdf_obj* font) {
  const char* base = nullptr;
  const bool simple = mu::call(ctx, [&] {
    if (!pdf_is_dict(ctx, font) || embedded(ctx, font)) return false;
    pdf_obj* subtype = pdf_dict_get(ctx, font, PDF_NAME(Subtype));
    const bool type1 = pdf_name_eq(ctx, subtype, PDF_NAME(Type1)) || pdf_name_eq(ctx, subtype, PDF_NAME(MMType1));
    // A TrueType font without an encoding maps its codes through the font's
    // own tables, which a Type 1 face does not have.
    const bool truetype = pdf_name_eq(ctx, subtype, PDF_NAME(TrueType)) && pdf_dict_get(ctx, font, PDF_NAME(Encoding));
    base = pdf_to_name(ctx, pdf_dict_get(ctx, font, PDF_NAME(BaseFont)));
    return type1 || truetype;
  });
  return simple && base ? standard_name(base) : std::string();
}

// A font file stream of `data` with `subtype` as its /Subtype; its number.
int add_font_file(fz_context* ctx, pdf_document* doc, const unsigned char* data, std::size_t len, const char* subtype) {
  mu::Object dict(ctx, mu::call(ctx, [&] {
    pdf_obj* d = pdf_new_dict(ctx, doc, 3);
    fz_try(ctx) pdf_dict_put_name(ctx, d, PDF_NAME(Subtype), subtype);
    fz_catch(ctx) {
      pdf_drop_obj(ctx, d);
      fz_rethrow(ctx);
    }
    return d;
  }));
  return add_compressed_stream(ctx, doc, data, len, dict.get());
}

using Face = mu::Owned<fz_font, fz_drop_font>;

struct Embedder {
  fz_context* ctx;
  pdf_document* doc;
  std::map<std::string, int> files;  // standard name -> font file object

  // Gives `font` the face MuPDF draws it with, embedded, and the widths of
  // that face for the codes of its own encoding. False when the face is not
  // one a font file can carry here.
  bool embed(pdf_obj* font, const std::string& name) {
    mu::FontDesc desc(ctx, mu::call(ctx, [&] { return pdf_load_font(ctx, doc, nullptr, font); }));
    fz_buffer* data = desc->font ? desc->font->buffer : nullptr;
    unsigned char* bytes = nullptr;
    const std::size_t len = data ? fz_buffer_storage(ctx, data, &bytes) : 0;
    // MuPDF's built-in faces are bare CFF.
    if (len < 4 || bytes[0] != 1 || bytes[1] != 0) return false;
    // A face of its own: the descriptor's stretches glyphs to the document's
    // widths, which may not be the face's.
    Face face(ctx, mu::call(ctx, [&] { return fz_new_font_from_buffer(ctx, nullptr, data, 0, 0); }));
    int widths[256];
    mu::call(ctx, [&] {
      for (int code = 0; code < 256; ++code)
        widths[code] =
            int(std::lround(1000 * fz_advance_glyph(ctx, face.get(), pdf_font_cid_to_gid(ctx, desc.get(), code), 0)));
    });
    const bool bold = fz_font_is_bold(ctx, face.get()), italic = fz_font_is_italic(ctx, face.get());
    auto it = files.find(name);
    if (it == files.end()) it = files.emplace(name, add_font_file(ctx, doc, bytes, len, "Type1C")).first;
    const int file = it->second;
    const fz_rect bbox = fz_font_bbox(ctx, face.get());
    const float ascent = fz_font_ascender(ctx, face.get()), descent = fz_font_descender(ctx, face.get());
    const bool symbolic = name == "Symbol" || name == "ZapfDingbats";
    const int flags = (symbolic ? 4 : 32) | (name.starts_with("Times") ? 2 : 0) | (name.starts_with("Courier") ? 1 : 0) |
                      (italic ? 64 : 0);
    mu::call(ctx, [&] {
      pdf_obj* fd = pdf_add_new_dict(ctx, doc, 10);
      fz_try(ctx) {
        pdf_dict_put(ctx, fd, PDF_NAME(Type), PDF_NAME(FontDescriptor));
        pdf_dict_put(ctx, fd, PDF_NAME(FontName), pdf_dict_get(ctx, font, PDF_NAME(BaseFont)));
        pdf_dict_put_int(ctx, fd, PDF_NAME(Flags), flags);
        pdf_dict_put_rect(ctx, fd, PDF_NAME(FontBBox),
                          fz_make_rect(std::floor(bbox.x0 * 1000), std::floor(bbox.y0 * 1000), std::ceil(bbox.x1 * 1000),
                                       std::ceil(bbox.y1 * 1000)));
        pdf_dict_put_int(ctx, fd, PDF_NAME(ItalicAngle), italic ? -12 : 0);
        pdf_dict_put_int(ctx, fd, PDF_NAME(Ascent), std::lround(ascent * 1000));
        pdf_dict_put_int(ctx, fd, PDF_NAME(Descent), std::lround(descent * 1000));
        pdf_dict_put_int(ctx, fd, PDF_NAME(CapHeight), std::lround(ascent * 900));
        pdf_dict_put_int(ctx, fd, PDF_NAME(StemV), bold ? 140 : 85);
        pdf_dict_put_drop(ctx, fd, PDF_NAME(FontFile3), pdf_new_indirect(ctx, doc, file, 0));
        pdf_dict_put(ctx, font, PDF_NAME(Subtype), PDF_NAME(Type1));
        pdf_dict_put(ctx, font, PDF_NAME(FontDescriptor), fd);
        pdf_dict_put_int(ctx, font, PDF_NAME(FirstChar), 0);
        pdf_dict_put_int(ctx, font, PDF_NAME(LastChar), 255);
        pdf_obj* w = pdf_dict_put_array(ctx, font, PDF_NAME(Widths), 256);
        for (int width : widths) pdf_array_push_int(ctx, w, width);
      }
      fz_always(ctx) pdf_drop_obj(ctx, fd);
      fz_catch(ctx) fz_rethrow(ctx);
    });
    return true;
  }
};

// Collects the font dictionaries that `resources` and the forms it names
// use (each once), and the forms' own resources.
struct FontWalk {
  fz_context* ctx;
  std::vector<mu::Object> fonts;
  std::set<pdf_obj*> seen_fonts;
  std::set<int> seen_forms;

  void resources(pdf_obj* res, int depth) {
    if (!res || depth > kMaxFormDepth) return;
    std::vector<pdf_obj*> found, forms;
    mu::call(ctx, [&] {
      pdf_obj* f = pdf_dict_get(ctx, res, PDF_NAME(Font));
      for (int i = 0, n = pdf_dict_len(ctx, f); i < n; ++i) {
        pdf_obj* font = pdf_resolve_indirect(ctx, pdf_dict_get_val(ctx, f, i));
        if (pdf_is_dict(ctx, font)) found.push_back(font);
      }
      pdf_obj* x = pdf_dict_get(ctx, res, PDF_NAME(XObject));
      for (int i = 0, n = pdf_dict_len(ctx, x); i < n; ++i) {
        pdf_obj* form = pdf_dict_get_val(ctx, x, i);
        if (pdf_is_stream(ctx, form) && pdf_name_eq(ctx, pdf_dict_get(ctx, form, PDF_NAME(Subtype)), PDF_NAME(Form)))
          forms.push_back(form);
      }
    });
    for (pdf_obj* font : found)
      if (seen_fonts.insert(font).second) fonts.emplace_back(ctx, mu::call(ctx, [&] { return pdf_keep_obj(ctx, font); }));
    for (pdf_obj* form : forms) stream(form, depth + 1);
  }
  void stream(pdf_obj* form, int depth) {
    const int num = mu::call(ctx, [&] { return pdf_to_num(ctx, form); });
    if (!seen_forms.insert(num).second) return;
    resources(mu::call(ctx, [&] { return pdf_dict_get(ctx, form, PDF_NAME(Resources)); }), depth);
  }
};

}  // namespace

int embed_standard_fonts(fz_context* ctx, pdf_document* doc, bool page_resources) {
  FontWalk walk{ctx, {}, {}, {}};
  const int pages = engine::page_count(ctx, doc);
  for (int i = 0; i < pages; ++i) {
    pdf_obj* page = engine::settled_page(ctx, doc, i);
    if (page_resources)
      walk.resources(mu::call(ctx, [&] { return pdf_dict_get_inheritable(ctx, page, PDF_NAME(Resources)); }), 0);
    for (const mu::Object& a : page_annots(ctx, doc, page)) {
      std::vector<pdf_obj*> streams;
      mu::call(ctx, [&] {
        pdf_obj* ap = pdf_dict_get(ctx, pdf_resolve_indirect(ctx, a.get()), PDF_NAME(AP));
        for (int k = 0, n = pdf_dict_len(ctx, ap); k < n; ++k) {
          pdf_obj* v = pdf_dict_get_val(ctx, ap, k);
          if (pdf_is_stream(ctx, v)) {
            streams.push_back(v);
          } else if (pdf_is_dict(ctx, v)) {
            for (int s = 0, m = pdf_dict_len(ctx, v); s < m; ++s)
              if (pdf_obj* st = pdf_dict_get_val(ctx, v, s); pdf_is_stream(ctx, st)) streams.push_back(st);
          }
        }
      });
      for (pdf_obj* s : streams) walk.stream(s, 0);
    }
  }
  // The form's default resources, which viewers draw new field values with.
  walk.resources(mu::call(ctx, [&] {
    return pdf_dict_getp(ctx, pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root)), "AcroForm/DR");
  }), 0);

  Embedder embedder{ctx, doc, {}};
  int replaced = 0;
  for (const mu::Object& font : walk.fonts) {
    const std::string name = replaceable(ctx, font.get());
    if (!name.empty() && embedder.embed(font.get(), name)) ++replaced;
  }
  // Fonts MuPDF loaded before are cached as they were: not embedded.
  if (replaced) mu::call(ctx, [&] { pdf_empty_store(ctx, doc); });
  return replaced;
}

}  // namespace qv::exporter::archival
