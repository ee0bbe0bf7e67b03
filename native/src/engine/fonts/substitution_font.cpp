/*
 * Puts the substitution faces into a document as PDF fonts and turns text into the codes of those
 * fonts. A simple font holds a fixed WinAnsi character set and is reused as it stands; a Type 0
 * font has glyph ids for codes and is grown in place when new text needs more. Fonts listed in the
 * catalog by face name are checked and found again by later calls. Growing keeps the glyph ids and
 * the font's object number, so text already written goes on drawing. The functions given an
 * EngineThread also note that number per document and face.
 */
#include "engine/fonts/substitution_font.h"

#include "textlayout/bidi.h"

#include <hb-subset.h>
#include <hb.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace qv::engine::fonts {

namespace {

// The two kinds of font need separate lists, since both are keyed by the same face name.
constexpr const char* kCatalogKey = "QvSubstitutionFaces";
constexpr const char* kCidCatalogKey = "QvSubstitutionCIDFaces";

// The face cut down to `chars` (and the glyphs `gids`), keeping its names
// and the tables a TrueType font draws with; with `keep_ids`, every glyph
// keeps its id. Empty when the subsetter fails.
Bytes cut_face(Face face, const std::vector<char32_t>& chars, bool keep_ids,
               const std::vector<std::uint16_t>& gids = {}) {
  Bytes out;
  std::span<const std::uint8_t> full = face_bytes(face);
  hb_blob_t* blob = hb_blob_create(reinterpret_cast<const char*>(full.data()), unsigned(full.size()),
                                   HB_MEMORY_MODE_READONLY, nullptr, nullptr);
  hb_face_t* hb_face = hb_face_create(blob, 0);
  if (hb_subset_input_t* input = hb_subset_input_create_or_fail()) {
    hb_set_t* unicodes = hb_subset_input_unicode_set(input);
    for (char32_t c : chars) hb_set_add(unicodes, hb_codepoint_t(c));
    // Shaped glyphs such as joining forms and ligatures may have no character of their own, so
    // they are asked for by id.
    hb_set_t* glyphs = hb_subset_input_set(input, HB_SUBSET_SETS_GLYPH_INDEX);
    for (std::uint16_t g : gids) hb_set_add(glyphs, g);
    unsigned flags = HB_SUBSET_FLAGS_NAME_LEGACY | HB_SUBSET_FLAGS_NO_HINTING;
    // Codes already written on pages are glyph ids; without this flag the subsetter would renumber
    // the glyphs and that text would draw others.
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
  // One slot and one flag per face, so threads that ask at the same time wait for a single cut.
  // After that the slot does not change, which is why a reference to it can be handed out. A
  // failed cut stays empty for the rest of the process.
  static std::array<Bytes, kAllFaceCount> subsets;
  static std::array<std::once_flag, kAllFaceCount> once;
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
  // Five fixed letters and one from the face's number make the six of a subset tag:
  // SansBoldItalic, number 3, gives "QVAAAD+LiberationSans-BoldItalic". The name depends on the
  // face and the kind of font alone, so listed_face and listed_cid_face can compare it with what
  // they find.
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

bool is_shaping_face(Face face) { return face == Face::DejaVuSans || face == Face::DejaVuSansBold; }

bool is_presentation_form(char32_t c) { return (c >= 0xfb00 && c <= 0xfdff) || (c >= 0xfe70 && c <= 0xfeff); }

// The characters a presentation form stands for (its compatibility
// decomposition): U+FEFB "lam alef" is U+0644 U+0627.
std::u32string decomposed(char32_t c) {
  UErrorCode err = U_ZERO_ERROR;
  const icu::Normalizer2* nfkd = icu::Normalizer2::getNFKDInstance(err);
  icu::UnicodeString out;
  // getDecomposition answers false for a character that has none, which is then returned as it is.
  // U+FEFB comes out as U+0627 U+0644, its letters reversed.
  if (U_SUCCESS(err) && nfkd->getDecomposition(UChar32(c), out)) {
    std::u32string chars;
    for (int32_t i = 0; i < out.length(); i = out.moveIndex32(i, 1)) chars.push_back(char32_t(out.char32At(i)));
    // Only the letters: the decomposition of an isolated form may carry a
    // space or a tatweel before its mark.
    std::erase_if(chars, [](char32_t ch) { return ch == U' ' || ch == 0x640; });
    // Right-to-left letters from the last (see GlyphTexts).
    if (!chars.empty() && strong_direction(chars.front()) > 0) std::reverse(chars.begin(), chars.end());
    if (!chars.empty()) return chars;
  }
  return std::u32string(1, c);
}

// What the program's glyphs stand for by its character map: the character
// mapped to the glyph, a letter before its presentation forms.
GlyphTexts mapped_texts(const Bytes& program) {
  GlyphTexts out;
  hb_blob_t* blob = hb_blob_create(reinterpret_cast<const char*>(program.data()), unsigned(program.size()),
                                   HB_MEMORY_MODE_READONLY, nullptr, nullptr);
  hb_face_t* face = hb_face_create(blob, 0);
  hb_font_t* font = hb_font_create(face);
  hb_set_t* set = hb_set_create();
  hb_face_collect_unicodes(face, set);
  // The first pass takes ordinary characters and the second presentation forms, and a glyph that
  // has a text already keeps it. A glyph mapped from both a letter and its isolated form thus
  // reads as the letter.
  for (int pass = 0; pass < 2; ++pass)
    for (hb_codepoint_t c = HB_SET_VALUE_INVALID; hb_set_next(set, &c);) {
      if (is_presentation_form(c) != (pass == 1)) continue;
      hb_codepoint_t gid = 0;
      // Glyph 0 means no glyph, and ids above 0xffff do not fit the two-byte codes.
      if (!hb_font_get_nominal_glyph(font, c, &gid) || gid == 0 || gid > 0xffff) continue;
      if (!out.count(std::uint16_t(gid))) out[std::uint16_t(gid)] = pass ? decomposed(c) : std::u32string(1, c);
    }
  hb_set_destroy(set);
  hb_font_destroy(font);
  hb_face_destroy(face);
  hb_blob_destroy(blob);
  return out;
}

// A font's ToUnicode map read back into `out`, for its glyph ids below
// `count`. Inside fz_try.
void read_to_unicode(fz_context* ctx, pdf_document* doc, pdf_obj* font, unsigned count, GlyphTexts& out) {
  pdf_obj* stream = pdf_dict_get(ctx, font, PDF_NAME(ToUnicode));
  if (!pdf_is_stream(ctx, stream)) return;
  pdf_cmap* cmap = pdf_load_embedded_cmap(ctx, doc, stream);
  int chars[256];
  // Code 0 is the undefined glyph and is skipped; with a count of 0x10000 the loop covers all
  // other two-byte codes.
  for (unsigned gid = 1; gid < count && gid <= 0xffff; ++gid) {
    const int n = pdf_lookup_cmap_full(cmap, gid, chars);
    if (n <= 0) continue;
    std::u32string text;
    for (int i = 0; i < n; ++i) text.push_back(char32_t(chars[i]));
    out[std::uint16_t(gid)] = std::move(text);
  }
  pdf_drop_cmap(ctx, cmap);
}

// A ToUnicode CMap stream for two-byte codes that are glyph ids. Inside
// fz_try.
pdf_obj* new_to_unicode(fz_context* ctx, pdf_document* doc, const GlyphTexts& texts) {
  std::string s =
      "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
      "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
      "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
      "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
  std::vector<std::pair<std::uint16_t, const std::u32string*>> all;
  for (const auto& [gid, text] : texts)
    if (!text.empty()) all.emplace_back(gid, &text);
  char hex[16];
  // A CMap block may hold at most 100 entries: 250 glyphs make blocks of 100, 100 and 50.
  for (std::size_t at = 0; at < all.size(); at += 100) {
    const std::size_t n = std::min<std::size_t>(100, all.size() - at);
    s += std::to_string(n) + " beginbfchar\n";
    for (std::size_t i = at; i < at + n; ++i) {
      std::snprintf(hex, sizeof hex, "<%04X> <", unsigned(all[i].first));
      s += hex;
      for (char32_t c : *all[i].second) {
        // Texts are written in UTF-16: U+1F600 becomes D83DDE00, while glyph 0x0123 standing for
        // "A" gives the line "<0123> <0041>".
        if (c >= 0x10000)
          std::snprintf(hex, sizeof hex, "%04X%04X", unsigned(0xd800 + ((c - 0x10000) >> 10)),
                        unsigned(0xdc00 + ((c - 0x10000) & 0x3ff)));
        else
          std::snprintf(hex, sizeof hex, "%04X", unsigned(c));
        s += hex;
      }
      s += ">\n";
    }
    s += "endbfchar\n";
  }
  s += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
  fz_buffer* buf = fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>(s.data()), s.size());
  pdf_obj* ref = nullptr;
  // The stream holds its own reference to the buffer, so ours is dropped whether or not this
  // fails. The caller owns the reference returned.
  fz_try(ctx) ref = pdf_add_stream(ctx, doc, buf, nullptr, 0);
  fz_always(ctx) fz_drop_buffer(ctx, buf);
  fz_catch(ctx) fz_rethrow(ctx);
  return ref;
}

// The listed Type 0 font of the face, when it still is one of ours, and
// its font program.
pdf_obj* listed_cid_face(fz_context* ctx, pdf_document* doc, Face face, pdf_obj** program) {
  // MuPDF raises errors with longjmp, which would skip the destructors of strings made inside the
  // call, so they are built before it and used there as plain pointers.
  std::string key(face_name(face));
  std::string base = subset_name(face, true);
  const char* k = key.c_str();
  const char* b = base.c_str();
  return mu::call(ctx, [&]() -> pdf_obj* {
    pdf_obj* root = pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root));
    pdf_obj* font = pdf_dict_gets(ctx, pdf_dict_gets(ctx, root, kCidCatalogKey), k);
    // Callers pass the font on by its object number, so a direct dictionary is of no use.
    if (!pdf_is_indirect(ctx, font) || !pdf_is_dict(ctx, font)) return nullptr;
    if (!pdf_name_eq(ctx, pdf_dict_get(ctx, font, PDF_NAME(Subtype)), PDF_NAME(Type0)) ||
        !pdf_name_eq(ctx, pdf_dict_get(ctx, font, PDF_NAME(Encoding)), PDF_NAME(Identity_H)))
      return nullptr;
    const char* name = pdf_dict_get_name(ctx, font, PDF_NAME(BaseFont));
    if (!name || std::strcmp(name, b) != 0) return nullptr;
    pdf_obj* cid = pdf_array_get(ctx, pdf_dict_get(ctx, font, PDF_NAME(DescendantFonts)), 0);
    // A missing map means Identity, the default; another map would break the rule that codes are
    // glyph ids.
    pdf_obj* map = pdf_dict_get(ctx, cid, PDF_NAME(CIDToGIDMap));
    if (!pdf_name_eq(ctx, pdf_dict_get(ctx, cid, PDF_NAME(Subtype)), PDF_NAME(CIDFontType2)) ||
        (map && !pdf_name_eq(ctx, map, PDF_NAME(Identity))))
      return nullptr;
    pdf_obj* file = pdf_dict_getp(ctx, cid, "FontDescriptor/FontFile2");
    if (!pdf_is_stream(ctx, file)) return nullptr;
    *program = file;
    // The font is the caller's to drop; the program is borrowed and lives as long as the font
    // refers to it.
    return pdf_keep_obj(ctx, font);
  });
}

// The object numbers of a Type 0 font's parts made here (descendant,
// descriptor, program, widths, ToUnicode map), 0 for direct ones. Inside
// fz_try.
void cid_part_numbers(fz_context* ctx, pdf_obj* font, int nums[6]) {
  pdf_obj* cid = pdf_array_get(ctx, pdf_dict_get(ctx, font, PDF_NAME(DescendantFonts)), 0);
  pdf_obj* desc = pdf_dict_get(ctx, cid, PDF_NAME(FontDescriptor));
  // All six are read before the caller overwrites or deletes anything, since the program is
  // reached through the descriptor and that through the descendant font.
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
    // MuPDF does not copy this memory, and the document may keep pointing at it. The subset lives
    // as long as the process, and the built-in files are part of the executable.
    fz_font* font = fz_new_font_from_memory(ctx, b, data, int(len), 0, 0);
    pdf_obj* ref = nullptr;
    // ref is set inside fz_try and read in fz_catch; fz_var keeps its value across the longjmp.
    fz_var(ref);
    fz_try(ctx) {
      ref = pdf_add_simple_font(ctx, doc, font, PDF_SIMPLE_ENCODING_LATIN);
      // The tagged name replaces the one MuPDF gave, in the font and its descriptor; listed_face
      // compares the BaseFont next time.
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
    // The reference held here goes at the end of the block; the font itself stays in the document
    // through the catalog's list, so its number can be remembered and answered on later calls.
    mu::Object font(ctx, find_or_embed_face(ctx, od->pdf(), face));
    pdf_obj* f = font.get();
    int num = mu::call(ctx, [&] { return pdf_to_num(ctx, f); });
    e.font_tokens[key] = num;
    return num;
  } catch (const mu::Error& err) {
    return Error{std::string("could not load substitution font: ") + err.what()};
  }
}

namespace {

// The face's Type 0 font: with `listing`, the one the catalog lists (grown
// when it lacks characters) or a new one, then listed; else a new one the
// catalog does not list.
pdf_obj* cid_face(fz_context* ctx, pdf_document* doc, Face face, std::u32string_view chars, const GlyphTexts& shaped,
                  bool listing) {
  pdf_obj* program = nullptr;
  // Without listing this stays null, so the steps that reuse or grow a font are passed over.
  mu::Object listed(ctx, listing ? listed_cid_face(ctx, doc, face, &program) : nullptr);
  std::vector<char32_t> want(chars.begin(), chars.end());
  // What the listed font's glyphs stand for: they keep it.
  GlyphTexts kept;
  if (listed) {
    mu::Buffer data(ctx, mu::call(ctx, [&] { return pdf_load_stream(ctx, program); }));
    unsigned char* p = nullptr;
    std::size_t len = fz_buffer_storage(ctx, data.get(), &p);
    std::vector<char32_t> has = program_chars(Bytes(p, p + len));
    std::sort(has.begin(), has.end());
    // For the other faces kept stays empty, and the ToUnicode map MuPDF makes is left in place.
    if (is_shaping_face(face)) {
      pdf_obj* f = listed.get();
      mu::call(ctx, [&] { read_to_unicode(ctx, doc, f, 0x10000, kept); });
    }
    // The listed font will do when its character map has every wanted character and its ToUnicode
    // map every shaped glyph. If it maps A to Z, "AB" reuses it, while "Aé" grows it to A to Z and
    // é.
    bool covered = std::all_of(want.begin(), want.end(),
                               [&](char32_t c) { return std::binary_search(has.begin(), has.end(), c); }) &&
                   std::all_of(shaped.begin(), shaped.end(), [&](const auto& g) { return kept.count(g.first) > 0; });
    if (covered) return pdf_keep_obj(ctx, listed.get());
    // The characters it has join the wanted ones, or text written earlier would lose its glyphs.
    want.insert(want.end(), has.begin(), has.end());
  }
  std::sort(want.begin(), want.end());
  want.erase(std::unique(want.begin(), want.end()), want.end());
  std::vector<std::uint16_t> gids;
  for (const auto& [gid, text] : shaped) gids.push_back(gid);
  for (const auto& [gid, text] : kept) gids.push_back(gid);
  Bytes cut = cut_face(face, want, true, gids);
  GlyphTexts texts;
  // Later writes win: the character map first, then the shaped texts, then what the listed font
  // said. A glyph that may already stand on a page thus keeps the meaning it had, even if the new
  // text reads it differently.
  if (is_shaping_face(face)) {
    texts = mapped_texts(cut.empty() ? Bytes(face_bytes(face).begin(), face_bytes(face).end()) : cut);
    for (const auto& [gid, text] : shaped)
      if (!text.empty()) texts[gid] = text;
    for (const auto& [gid, text] : kept) texts[gid] = text;
  }
  // The whole face has the same glyph ids as a cut that keeps them, so it can stand in when the
  // cut fails.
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
        // The numbers have to be taken first: the copy below makes old name the new parts.
        cid_part_numbers(ctx, old, replaced);
        int n = pdf_dict_len(ctx, made);
        // old keeps its object number and takes over each entry of made, whose own object is then
        // no longer needed, while its parts live on under old.
        for (int i = 0; i < n; ++i) pdf_dict_put(ctx, old, pdf_dict_get_key(ctx, made, i), pdf_dict_get_val(ctx, made, i));
        pdf_delete_object(ctx, doc, pdf_to_num(ctx, made));
        for (int num : replaced)
          if (num > 0) pdf_delete_object(ctx, doc, num);
        out = pdf_keep_obj(ctx, old);
      } else if (!listing) {
        out = pdf_keep_obj(ctx, made);
      } else {
        pdf_obj* root = pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root));
        pdf_obj* list = pdf_dict_gets(ctx, root, kCidCatalogKey);
        if (!pdf_is_dict(ctx, list)) list = pdf_dict_puts_dict(ctx, root, kCidCatalogKey, 12);
        pdf_dict_puts(ctx, list, k, made);
        out = pdf_keep_obj(ctx, made);
      }
      // Filled for the shaping faces alone. Their map has to name ligatures and joining forms too,
      // so the one made with the font is deleted and a new one written.
      if (!texts.empty()) {
        pdf_obj* made_map = pdf_dict_get(ctx, out, PDF_NAME(ToUnicode));
        if (pdf_is_indirect(ctx, made_map)) pdf_delete_object(ctx, doc, pdf_to_num(ctx, made_map));
        pdf_dict_put_drop(ctx, out, PDF_NAME(ToUnicode), new_to_unicode(ctx, doc, texts));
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

}  // namespace

pdf_obj* find_or_embed_cid_face(fz_context* ctx, pdf_document* doc, Face face, std::u32string_view chars,
                                const GlyphTexts& shaped) {
  return cid_face(ctx, doc, face, chars, shaped, true);
}

pdf_obj* embed_cid_face(fz_context* ctx, pdf_document* doc, Face face, std::u32string_view chars) {
  // Each call adds another font, and calls that look in the catalog do not find it.
  return cid_face(ctx, doc, face, chars, {}, false);
}

Result<int> substitution_cid_font(EngineThread& e, DocId id, Face face, std::u32string_view chars,
                                  const GlyphTexts& shaped) {
  OpenDoc* od = e.find(id);
  if (!od) return Error{unknown_doc(id)};
  fz_context* ctx = e.ctx();
  try {
    // Unlike in substitution_font, no remembered number is answered first: the listed font may
    // lack some of these characters, so it has to be looked at each time.
    mu::Object font(ctx, find_or_embed_cid_face(ctx, od->pdf(), face, chars, shaped));
    pdf_obj* f = font.get();
    int num = mu::call(ctx, [&] { return pdf_to_num(ctx, f); });
    // Adding kAllFaceCount, 15, keeps these keys apart from those of the simple fonts: SansBold is
    // 1 there and 16 here.
    e.font_tokens[std::make_pair(id, kAllFaceCount + int(face))] = num;
    return num;
  } catch (const mu::Error& err) {
    return Error{std::string("could not load substitution font: ") + err.what()};
  }
}

std::optional<GlyphIdFont> glyph_id_font(fz_context* ctx, pdf_document* doc, pdf_obj* font) {
  pdf_obj* file = nullptr;
  mu::call(ctx, [&] {
    // A font passes when its codes are the glyph ids of an embedded TrueType program; for others
    // file stays null and nullopt is answered.
    if (!pdf_name_eq(ctx, pdf_dict_get(ctx, font, PDF_NAME(Subtype)), PDF_NAME(Type0)) ||
        !pdf_name_eq(ctx, pdf_dict_get(ctx, font, PDF_NAME(Encoding)), PDF_NAME(Identity_H)))
      return;
    pdf_obj* cid = pdf_array_get(ctx, pdf_dict_get(ctx, font, PDF_NAME(DescendantFonts)), 0);
    pdf_obj* map = pdf_dict_get(ctx, cid, PDF_NAME(CIDToGIDMap));
    if (!pdf_name_eq(ctx, pdf_dict_get(ctx, cid, PDF_NAME(Subtype)), PDF_NAME(CIDFontType2)) ||
        (map && !pdf_name_eq(ctx, map, PDF_NAME(Identity))))
      return;
    pdf_obj* stream = pdf_dict_getp(ctx, cid, "FontDescriptor/FontFile2");
    if (pdf_is_stream(ctx, stream)) file = stream;
  });
  if (!file) return std::nullopt;
  GlyphIdFont out;
  mu::Buffer data(ctx, mu::call(ctx, [&] { return pdf_load_stream(ctx, file); }));
  unsigned char* p = nullptr;
  std::size_t len = fz_buffer_storage(ctx, data.get(), &p);
  out.program.assign(p, p + len);
  hb_blob_t* blob = hb_blob_create(reinterpret_cast<const char*>(out.program.data()), unsigned(out.program.size()),
                                   HB_MEMORY_MODE_READONLY, nullptr, nullptr);
  hb_face_t* face = hb_face_create(blob, 0);
  const unsigned count = hb_face_get_glyph_count(face);
  hb_face_destroy(face);
  hb_blob_destroy(blob);
  // HarfBuzz answers bytes it cannot read with an empty face rather than an error, which shows
  // here as a count of 0.
  if (count == 0) return std::nullopt;
  out.widths.resize(count);
  mu::call(ctx, [&] {
    pdf_font_desc* desc = pdf_load_font(ctx, doc, nullptr, font);
    fz_try(ctx) {
      // These are the widths the PDF font draws with, in thousandths of an em: 556 becomes 0.556.
      // shape_plan takes such a list as its widths.
      for (unsigned gid = 0; gid < count; ++gid) out.widths[gid] = float(pdf_lookup_hmtx(ctx, desc, int(gid)).w) / 1000;
    }
    fz_always(ctx) pdf_drop_font(ctx, desc);
    fz_catch(ctx) fz_rethrow(ctx);
  });
  return out;
}

bool add_glyph_texts(fz_context* ctx, pdf_document* doc, pdf_obj* font, const GlyphTexts& texts) {
  return mu::call(ctx, [&] {
    GlyphTexts all;
    read_to_unicode(ctx, doc, font, 0x10000, all);
    bool added = false;
    for (const auto& [gid, text] : texts) {
      if (text.empty()) continue;
      auto [it, fresh] = all.emplace(gid, text);
      // A glyph can read as one text alone. If the map has "a" for it and "b" is asked for, false
      // is answered and the font stays as it was, since writing waits until all texts have been
      // checked.
      if (!fresh && it->second != text) return false;
      added = added || fresh;
    }
    if (added) pdf_dict_put_drop(ctx, font, PDF_NAME(ToUnicode), new_to_unicode(ctx, doc, all));
    return true;
  });
}

std::string cid_codes(const FaceMetrics& face, std::u32string_view text, std::u32string* missing) {
  std::string out;
  out.reserve(2 * text.size());
  for (char32_t c : text) {
    std::uint32_t gid = face.glyph_index(c);
    if (gid == 0 || gid > 0xffff) {
      // Characters without a usable glyph are left out of the codes and gathered, each once, in
      // missing, which is added to rather than cleared.
      if (missing && missing->find(c) == std::u32string::npos) missing->push_back(c);
      continue;
    }
    // Glyph 0x0123 is written as the bytes 01 and 23, the order Identity-H reads.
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
    // Printable ASCII is its own code; the rest goes through MuPDF's Windows-1252 lookup, where
    // the euro sign U+20AC is 128.
    int code = c < 0x80 && c >= 0x20 ? int(c) : fz_windows_1252_from_unicode(int(c));
    if (code <= 0 || code > 255) {
      // The first character without a code ends the work with no codes at all, so a caller does
      // not get part of the text; cid_codes, by contrast, goes on.
      if (missing) *missing = c;
      return std::nullopt;
    }
    out.push_back(char(code));
  }
  return out;
}

}  // namespace qv::engine::fonts
