/*
 * Supplies the single font that recognised text is written in, and measures text with that same
 * face. LayerFace parses the bytes that liberation_face_bytes copies out. layer_font tries the
 * engine's font tokens, then the pages' resources, and adds a font only when both fail, storing
 * the object number either way. layer_font_codes then produces the one-byte codes that the font's
 * encoding expects.
 */
#include "ocr/layer_font.h"
#include "engine/page_tree.h"

#include "engine/fonts/faces.h"

#include "util/unicode.h"

#include <memory>

namespace qv::ocr {

namespace {

// Given to the font when it is parsed and compared with BaseFont in is_layer_font; if the two
// differed, an earlier layer's font would not be found again.
constexpr const char* kBaseFont = "LiberationSans";
// The engine's font tokens are keyed by face; the layer's simple font has a
// key of its own, apart from the faces other edits load.
constexpr int kLayerFontKey = -1;

// True when `font` is the layer font as layer_font() adds it: the whole face
// embedded, Windows-1252 encoded.
bool is_layer_font(fz_context* ctx, pdf_obj* font, std::size_t face_size) {
  return mu::call(ctx, [&] {
           if (!pdf_name_eq(ctx, pdf_dict_get(ctx, font, PDF_NAME(Subtype)), PDF_NAME(TrueType))) return 0;
           if (!pdf_name_eq(ctx, pdf_dict_get(ctx, font, PDF_NAME(Encoding)), PDF_NAME(WinAnsiEncoding)))
             return 0;
           if (std::string_view(pdf_to_name(ctx, pdf_dict_get(ctx, font, PDF_NAME(BaseFont)))) != kBaseFont)
             return 0;
           if (!pdf_is_array(ctx, pdf_dict_get(ctx, font, PDF_NAME(Widths)))) return 0;
           pdf_obj* file = pdf_dict_getp(ctx, font, "FontDescriptor/FontFile2");
           // Length1 is the font program's uncompressed size, so a subset of the face fails here
           // without its stream being read.
           return pdf_is_stream(ctx, file) &&
                          pdf_dict_get_int(ctx, file, PDF_NAME(Length1)) == int(face_size)
                      ? 1
                      : 0;
         }) != 0;
}

// The object number of a layer font that a page of the document names, or 0.
int find_layer_font(fz_context* ctx, pdf_document* doc, std::size_t face_size) {
  for (pdf_obj* page : engine::page_list(ctx, doc)) {
    pdf_obj* fonts = mu::call(ctx, [&] {
      return pdf_dict_get(ctx, pdf_dict_get_inheritable(ctx, page, PDF_NAME(Resources)), PDF_NAME(Font));
    });
    // A page without fonts gives a null dictionary, whose length is 0.
    int n = mu::call(ctx, [&] { return pdf_dict_len(ctx, fonts); });
    for (int k = 0; k < n; ++k) {
      pdf_obj* font = mu::call(ctx, [&] { return pdf_dict_get_val(ctx, fonts, k); });
      // A font written inline in the resources has no object number to return, so it is passed
      // over.
      if (mu::call(ctx, [&] { return pdf_is_indirect(ctx, font); }) && is_layer_font(ctx, font, face_size))
        return mu::call(ctx, [&] { return pdf_to_num(ctx, font); });
    }
  }
  return 0;
}

}  // namespace

Result<Bytes> liberation_face_bytes(std::string_view name) {
  for (int i = 0; i < engine::fonts::kFaceCount; ++i) {
    auto face = static_cast<engine::fonts::Face>(i);
    if (engine::fonts::face_name(face) != name) continue;
    auto bytes = engine::fonts::face_bytes(face);
    return Bytes(bytes.begin(), bytes.end());
  }
  return Error{"no built-in face named " + std::string(name)};
}

LayerFace::LayerFace(fz_context* ctx, Bytes face) : ctx_(ctx), size_(face.size()) {
  const unsigned char* data = face.data();
  std::size_t len = face.size();
  // The buffer holds its own copy and the font keeps a reference to it, so `face` may go when the
  // constructor ends.
  mu::Buffer buf(ctx, mu::call(ctx, [&] { return fz_new_buffer_from_copied_data(ctx, data, len); }));
  fz_buffer* b = buf.get();
  font_ = mu::call(ctx, [&] { return fz_new_font_from_buffer(ctx, kBaseFont, b, 0, 0); });
}

LayerFace::~LayerFace() { fz_drop_font(ctx_, font_); }

float LayerFace::advance_em(char32_t c) const {
  fz_context* ctx = ctx_;
  fz_font* font = font_;
  int gid = mu::call(ctx, [&] { return fz_encode_character(ctx, font, int(c)); });
  if (gid == 0) return 0.6f;
  return mu::call(ctx, [&] { return fz_advance_glyph(ctx, font, gid, 0); });
}

mu::Object layer_font(engine::EngineThread& e, engine::DocId id, const LayerFace& face) {
  fz_context* ctx = e.ctx();
  // The id must belong to an open document; serve() checks this before calling.
  pdf_document* doc = e.find(id)->pdf();
  auto key = std::make_pair(id, kLayerFontKey);
  auto token = e.font_tokens.find(key);
  int num = token != e.font_tokens.end() ? token->second : find_layer_font(ctx, doc, face.face_size());
  if (num == 0) {
    fz_font* font = face.font();
    mu::Object added(ctx, mu::call(ctx, [&] { return pdf_add_simple_font(ctx, doc, font, PDF_SIMPLE_ENCODING_LATIN); }));
    pdf_obj* ref = added.get();
    num = mu::call(ctx, [&] { return pdf_to_num(ctx, ref); });
  }
  e.font_tokens[key] = num;
  // `added` has dropped its reference by now, but the object stays in the document, so a fresh
  // reference by number works for all three sources.
  return mu::Object(ctx, mu::call(ctx, [&] { return pdf_new_indirect(ctx, doc, num, 0); }));
}

std::string layer_font_codes(std::string_view utf8) {
  std::string out;
  for (char32_t c : from_utf8(utf8)) {
    // One byte per character, checked before narrowing: "€" gives 128 and is kept, while a
    // character outside the encoding gives -1.
    int code = fz_windows_1252_from_unicode(int(c));
    out.push_back(code > 0 && code < 256 ? char(code) : '?');
  }
  return out;
}

}  // namespace qv::ocr
