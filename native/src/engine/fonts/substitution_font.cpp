#include "engine/fonts/substitution_font.h"

#include <hb-subset.h>
#include <hb.h>

#include <array>
#include <cstring>
#include <mutex>

namespace qv::engine::fonts {

namespace {

constexpr const char* kCatalogKey = "QvSubstitutionFaces";

// The face's program with only the glyphs of the WinAnsi characters, made
// once per process. Empty when the subsetter fails (the whole face is used).
const Bytes& winansi_subset(Face face) {
  static std::array<Bytes, kFaceCount> subsets;
  static std::array<std::once_flag, kFaceCount> once;
  std::call_once(once[int(face)], [face] {
    std::span<const std::uint8_t> full = face_bytes(face);
    hb_blob_t* blob = hb_blob_create(reinterpret_cast<const char*>(full.data()),
                                     unsigned(full.size()), HB_MEMORY_MODE_READONLY, nullptr, nullptr);
    hb_face_t* hb_face = hb_face_create(blob, 0);
    hb_subset_input_t* input = hb_subset_input_create_or_fail();
    if (input) {
      hb_set_t* unicodes = hb_subset_input_unicode_set(input);
      for (int code = 32; code < 256; ++code)
        if (unsigned short u = fz_unicode_from_windows_1252[code]) hb_set_add(unicodes, u);
      // Keep the names and the tables a simple TrueType font draws with.
      hb_subset_input_set_flags(input, HB_SUBSET_FLAGS_NAME_LEGACY | HB_SUBSET_FLAGS_NO_HINTING);
      hb_set_add_range(hb_subset_input_set(input, HB_SUBSET_SETS_NAME_ID), 0, 6);
      if (hb_face_t* cut = hb_subset_or_fail(hb_face, input)) {
        hb_blob_t* out = hb_face_reference_blob(cut);
        unsigned len = 0;
        const char* data = hb_blob_get_data(out, &len);
        subsets[int(face)].assign(data, data + len);
        hb_blob_destroy(out);
        hb_face_destroy(cut);
      }
      hb_subset_input_destroy(input);
    }
    hb_face_destroy(hb_face);
    hb_blob_destroy(blob);
  });
  return subsets[int(face)];
}

// "QVAAAA+" ... "QVAAAL+": the subset tag of each face.
std::string subset_name(Face face) {
  std::string tag = "QVAAA";
  tag.push_back(char('A' + int(face)));
  return tag + "+" + std::string(face_name(face));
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
