#include "engine/fonts/substitution_font.h"

#include <hb-subset.h>
#include <hb.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace qv::engine::fonts {

namespace {

constexpr const char* kCatalogKey = "QvSubstitutionFaces";
constexpr const char* kCidCatalogKey = "QvSubstitutionCIDFaces";

// The face cut down to `chars`, keeping its names and the tables a TrueType
// font draws with; with `keep_ids`, every glyph keeps its id. Empty when the
// subsetter fails.
Bytes cut_face(Face face, const std::vector<char32_t>& chars, bool keep_ids) {
  Bytes out;
  std::span<const std::uint8_t> full = face_bytes(face);
  hb_blob_t* blob = hb_blob_create(reinterpret_cast<const char*>(full.data()), unsigned(full.size()),
                                   HB_MEMORY_MODE_READONLY, nullptr, nullptr);
  hb_face_t* hb_face = hb_face_create(blob, 0);
  if (hb_subset_input_t* input = hb_subset_input_create_or_fail()) {
    hb_set_t* unicodes = hb_subset_input_unicode_set(input);
    for (char32_t c : chars) hb_set_add(unicodes, hb_codepoint_t(c));
    unsigned flags = HB_SUBSET_FLAGS_NAME_LEGACY | HB_SUBSET_FLAGS_NO_HINTING;
    if (keep_ids) flags |= HB_SUBSET_FLAGS_RETAIN_GIDS;
    hb_subset_input_set_flags(input, flags);
    hb_set_add_range(hb_subset_input_set(input, HB_SUBSET_SETS_NAME_ID), 0, 6);
    if (hb_face_t* cut = hb_subset_or_fail(hb_face, input)) {
      hb_blob_t* data = hb_face_reference_blob(cut);
      unsigned len = 0;
      const char* bytes = hb_blob_get_data(data, &len);
      out.assign(bytes, bytes + len);
      hb_blob_destroy(data);
      hb_face_destroy(cut);
    }
    hb_subset_input_destroy(input);
  }
  hb_face_destroy(hb_face);
  hb_blob_destroy(blob);
  return out;
}

// The face's program with only the glyphs of the WinAnsi characters, made
// once per process. Empty when the subsetter fails (the whole face is used).
const Bytes& winansi_subset(Face face) {
  static std::array<Bytes, kFaceCount> subsets;
  static std::array<std::once_flag, kFaceCount> once;
  std::call_once(once[int(face)], [face] {
    std::vector<char32_t> chars;
    for (int code = 32; code < 256; ++code)
      if (unsigned short u = fz_unicode_from_windows_1252[code]) chars.push_back(u);
    subsets[int(face)] = cut_face(face, chars, false);
  });
  return subsets[int(face)];
}

// "QVAAAA+" ... "QVAAAL+": the subset tag of each face ("QVAABA+" ... for
// its Type 0 font).
std::string subset_name(Face face, bool cid = false) {
  std::string tag = cid ? "QVAAB" : "QVAAA";
  tag.push_back(char('A' + int(face)));
  return tag + "+" + std::string(face_name(face));
}

// The characters a font program maps (its cmap).
std::vector<char32_t> program_chars(const Bytes& program) {
  hb_blob_t* blob = hb_blob_create(reinterpret_cast<const char*>(program.data()), unsigned(program.size()),
                                   HB_MEMORY_MODE_READONLY, nullptr, nullptr);
  hb_face_t* face = hb_face_create(blob, 0);
  hb_set_t* set = hb_set_create();
  hb_face_collect_unicodes(face, set);
  std::vector<char32_t> out;
  for (hb_codepoint_t c = HB_SET_VALUE_INVALID; hb_set_next(set, &c);) out.push_back(char32_t(c));
  hb_set_destroy(set);
  hb_face_destroy(face);
  hb_blob_destroy(blob);
  return out;
}

// The listed Type 0 font of the face, when it still is one of ours, and
// its font program.
pdf_obj* listed_cid_face(fz_context* ctx, pdf_document* doc, Face face, pdf_obj** program) {
  std::string key(face_name(face));
  std::string base = subset_name(face, true);
  const char* k = key.c_str();
  const char* b = base.c_str();
  return mu::call(ctx, [&]() -> pdf_obj* {
    pdf_obj* root = pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root));
    pdf_obj* font = pdf_dict_gets(ctx, pdf_dict_gets(ctx, root, kCidCatalogKey), k);
    if (!pdf_is_indirect(ctx, font) || !pdf_is_dict(ctx, font)) return nullptr;
    if (!pdf_name_eq(ctx, pdf_dict_get(ctx, font, PDF_NAME(Subtype)), PDF_NAME(Type0)) ||
        !pdf_name_eq(ctx, pdf_dict_get(ctx, font, PDF_NAME(Encoding)), PDF_NAME(Identity_H)))
      return nullptr;
    const char* name = pdf_dict_get_name(ctx, font, PDF_NAME(BaseFont));
    if (!name || std::strcmp(name, b) != 0) return nullptr;
    pdf_obj* cid = pdf_array_get(ctx, pdf_dict_get(ctx, font, PDF_NAME(DescendantFonts)), 0);
    pdf_obj* map = pdf_dict_get(ctx, cid, PDF_NAME(CIDToGIDMap));
    if (!pdf_name_eq(ctx, pdf_dict_get(ctx, cid, PDF_NAME(Subtype)), PDF_NAME(CIDFontType2)) ||
        (map && !pdf_name_eq(ctx, map, PDF_NAME(Identity))))
      return nullptr;
    pdf_obj* file = pdf_dict_getp(ctx, cid, "FontDescriptor/FontFile2");
    if (!pdf_is_stream(ctx, file)) return nullptr;
    *program = file;
    return pdf_keep_obj(ctx, font);
  });
}

// The object numbers of a Type 0 font's parts made here (descendant,
// descriptor, program, widths, ToUnicode map), 0 for direct ones. Inside
// fz_try.
void cid_part_numbers(fz_context* ctx, pdf_obj* font, int nums[6]) {
  pdf_obj* cid = pdf_array_get(ctx, pdf_dict_get(ctx, font, PDF_NAME(DescendantFonts)), 0);
  pdf_obj* desc = pdf_dict_get(ctx, cid, PDF_NAME(FontDescriptor));
  pdf_obj* parts[] = {pdf_dict_get(ctx, desc, PDF_NAME(FontFile2)), desc, pdf_dict_get(ctx, cid, PDF_NAME(W)),
                      cid, pdf_dict_get(ctx, font, PDF_NAME(ToUnicode)),
                      pdf_dict_get(ctx, font, PDF_NAME(DescendantFonts))};
  for (int i = 0; i < 6; ++i) nums[i] = pdf_is_indirect(ctx, parts[i]) ? pdf_to_num(ctx, parts[i]) : 0;
}

// The listed font of the face, when it still is one of ours: a simple
// TrueType font in WinAnsi encoding with a font program.
pdf_obj* listed_face(fz_context* ctx, pdf_document* doc, Face face) {
  std::string key(face_name(face));
  std::string base = subset_name(face);
  const char* k = key.c_str();
  const char* b = base.c_str();
  return mu::call(ctx, [&]() -> pdf_obj* {
    pdf_obj* root = pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root));
    pdf_obj* font = pdf_dict_gets(ctx, pdf_dict_gets(ctx, root, kCatalogKey), k);
    if (!pdf_is_indirect(ctx, font) || !pdf_is_dict(ctx, font)) return nullptr;
    if (!pdf_name_eq(ctx, pdf_dict_get(ctx, font, PDF_NAME(Subtype)), PDF_NAME(TrueType)) ||
        !pdf_name_eq(ctx, pdf_dict_get(ctx, font, PDF_NAME(Encoding)), PDF_NAME(WinAnsiEncoding)))
      return nullptr;
    const char* name = pdf_dict_get_name(ctx, font, PDF_NAME(BaseFont));
    if (!name || std::strcmp(name, b) != 0) return nullptr;
    pdf_obj* desc = pdf_dict_get(ctx, font, PDF_NAME(FontDescriptor));
    if (!pdf_is_stream(ctx, pdf_dict_get(ctx, desc, PDF_NAME(FontFile2)))) return nullptr;
    return pdf_keep_obj(ctx, font);
  });
}

}  // namespace

pdf_obj* find_or_embed_face(fz_context* ctx, pdf_document* doc, Face face) {
  if (pdf_obj* found = listed_face(ctx, doc, face)) return found;
  const Bytes& cut = winansi_subset(face);
  std::span<const std::uint8_t> program = cut.empty() ? face_bytes(face) : std::span<const std::uint8_t>(cut);
  std::string key(face_name(face));
  std::string base = subset_name(face);
  const unsigned char* data = program.data();
  std::size_t len = program.size();
  const char* k = key.c_str();
  const char* b = base.c_str();
  return mu::call(ctx, [&]() -> pdf_obj* {
    fz_font* font = fz_new_font_from_memory(ctx, b, data, int(len), 0, 0);
    pdf_obj* ref = nullptr;
    fz_var(ref);
    fz_try(ctx) {
      ref = pdf_add_simple_font(ctx, doc, font, PDF_SIMPLE_ENCODING_LATIN);
      pdf_dict_put_name(ctx, ref, PDF_NAME(BaseFont), b);
      pdf_obj* desc = pdf_dict_get(ctx, ref, PDF_NAME(FontDescriptor));
      if (desc) pdf_dict_put_name(ctx, desc, PDF_NAME(FontName), b);
      pdf_obj* root = pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root));
      pdf_obj* list = pdf_dict_gets(ctx, root, kCatalogKey);
      if (!pdf_is_dict(ctx, list)) list = pdf_dict_puts_dict(ctx, root, kCatalogKey, 12);
      pdf_dict_puts(ctx, list, k, ref);
    }
    fz_always(ctx) { fz_drop_font(ctx, font); }
    fz_catch(ctx) {
      pdf_drop_obj(ctx, ref);
      fz_rethrow(ctx);
    }
    return ref;
  });
}

Result<int> substitution_font(EngineThread& e, DocId id, Face face) {
  auto key = std::make_pair(id, int(face));
  auto hit = e.font_tokens.find(key);
  if (hit != e.font_tokens.end()) return hit->second;
  OpenDoc* od = e.find(id);
  if (!od) return Error{unknown_doc(id)};
  fz_context* ctx = e.ctx();
  try {
    mu::Object font(ctx, find_or_embed_face(ctx, od->pdf(), face));
    pdf_obj* f = font.get();
    int num = mu::call(ctx, [&] { return pdf_to_num(ctx, f); });
    e.font_tokens[key] = num;
    return num;
  } catch (const mu::Error& err) {
    return Error{std::string("could not load substitution font: ") + err.what()};
  }
}

pdf_obj* find_or_embed_cid_face(fz_context* ctx, pdf_document* doc, Face face, std::u32string_view chars) {
  pdf_obj* program = nullptr;
  mu::Object listed(ctx, listed_cid_face(ctx, doc, face, &program));
  std::vector<char32_t> want(chars.begin(), chars.end());
  if (listed) {
    mu::Buffer data(ctx, mu::call(ctx, [&] { return pdf_load_stream(ctx, program); }));
    unsigned char* p = nullptr;
    std::size_t len = fz_buffer_storage(ctx, data.get(), &p);
    std::vector<char32_t> has = program_chars(Bytes(p, p + len));
    std::sort(has.begin(), has.end());
    bool covered = std::all_of(want.begin(), want.end(),
                               [&](char32_t c) { return std::binary_search(has.begin(), has.end(), c); });
    if (covered) return pdf_keep_obj(ctx, listed.get());
    want.insert(want.end(), has.begin(), has.end());
  }
  std::sort(want.begin(), want.end());
  want.erase(std::unique(want.begin(), want.end()), want.end());
  Bytes cut = cut_face(face, want, true);
  std::span<const std::uint8_t> bytes = cut.empty() ? face_bytes(face) : std::span<const std::uint8_t>(cut);
  std::string key(face_name(face));
  std::string base = subset_name(face, true);
  const unsigned char* data = bytes.data();
  std::size_t len = bytes.size();
  const char* k = key.c_str();
  const char* b = base.c_str();
  pdf_obj* old = listed.get();
  return mu::call(ctx, [&]() -> pdf_obj* {
    // The document keeps the font's buffer as its program: a copy of its own.
    fz_buffer* buf = fz_new_buffer_from_copied_data(ctx, data, len);
    fz_font* font = nullptr;
    fz_try(ctx) font = fz_new_font_from_buffer(ctx, b, buf, 0, 0);
    fz_always(ctx) fz_drop_buffer(ctx, buf);
    fz_catch(ctx) fz_rethrow(ctx);
    pdf_obj* made = nullptr;
    pdf_obj* out = nullptr;
    fz_var(made);
    fz_var(out);
    fz_try(ctx) {
      made = pdf_add_cid_font(ctx, doc, font);
      pdf_dict_put_name(ctx, made, PDF_NAME(BaseFont), b);
      pdf_obj* cid = pdf_array_get(ctx, pdf_dict_get(ctx, made, PDF_NAME(DescendantFonts)), 0);
      pdf_dict_put_name(ctx, cid, PDF_NAME(BaseFont), b);
      pdf_dict_put(ctx, cid, PDF_NAME(CIDToGIDMap), PDF_NAME(Identity));
      pdf_obj* desc = pdf_dict_get(ctx, cid, PDF_NAME(FontDescriptor));
      if (desc) pdf_dict_put_name(ctx, desc, PDF_NAME(FontName), b);
      if (old) {
        // Grown in place: the pages that name the font keep naming it, and
        // the parts it had go.
        int replaced[6];
        cid_part_numbers(ctx, old, replaced);
        int n = pdf_dict_len(ctx, made);
        for (int i = 0; i < n; ++i) pdf_dict_put(ctx, old, pdf_dict_get_key(ctx, made, i), pdf_dict_get_val(ctx, made, i));
        pdf_delete_object(ctx, doc, pdf_to_num(ctx, made));
        for (int num : replaced)
          if (num > 0) pdf_delete_object(ctx, doc, num);
        out = pdf_keep_obj(ctx, old);
      } else {
        pdf_obj* root = pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root));
        pdf_obj* list = pdf_dict_gets(ctx, root, kCidCatalogKey);
        if (!pdf_is_dict(ctx, list)) list = pdf_dict_puts_dict(ctx, root, kCidCatalogKey, 12);
        pdf_dict_puts(ctx, list, k, made);
        out = pdf_keep_obj(ctx, made);
      }
    }
    fz_always(ctx) {
      fz_drop_font(ctx, font);
      pdf_drop_obj(ctx, made);
    }
    fz_catch(ctx) {
      pdf_drop_obj(ctx, out);
      fz_rethrow(ctx);
    }
    return out;
  });
}

Result<int> substitution_cid_font(EngineThread& e, DocId id, Face face, std::u32string_view chars) {
  OpenDoc* od = e.find(id);
  if (!od) return Error{unknown_doc(id)};
  fz_context* ctx = e.ctx();
  try {
    mu::Object font(ctx, find_or_embed_cid_face(ctx, od->pdf(), face, chars));
    pdf_obj* f = font.get();
    int num = mu::call(ctx, [&] { return pdf_to_num(ctx, f); });
    e.font_tokens[std::make_pair(id, kFaceCount + int(face))] = num;
    return num;
  } catch (const mu::Error& err) {
    return Error{std::string("could not load substitution font: ") + err.what()};
  }
}

std::string cid_codes(const FaceMetrics& face, std::u32string_view text, std::u32string* missing) {
  std::string out;
  out.reserve(2 * text.size());
  for (char32_t c : text) {
    std::uint32_t gid = face.glyph_index(c);
    if (gid == 0 || gid > 0xffff) {
      if (missing && missing->find(c) == std::u32string::npos) missing->push_back(c);
      continue;
    }
    out.push_back(char(gid >> 8));
    out.push_back(char(gid & 0xff));
  }
  return out;
}

std::string describe_characters(std::u32string_view chars) {
  std::string out = chars.size() == 1 ? "character " : "characters ";
  for (std::size_t i = 0; i < chars.size(); ++i) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "U+%04X", unsigned(chars[i]));
    if (i) out += ", ";
    out += buf;
  }
  return out;
}

std::optional<std::string> substitution_codes(std::u32string_view text, char32_t* missing) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) {
    int code = c < 0x80 && c >= 0x20 ? int(c) : fz_windows_1252_from_unicode(int(c));
    if (code <= 0 || code > 255) {
      if (missing) *missing = c;
      return std::nullopt;
    }
    out.push_back(char(code));
  }
  return out;
}

}  // namespace qv::engine::fonts
