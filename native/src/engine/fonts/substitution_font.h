// A substitution face as a font of one document, embedded once and reused.
// Text of WinAnsi characters is written with a simple TrueType font in
// WinAnsi encoding whose program is the face cut down to those characters;
// any other text with a Type 0 font (Identity-H, the codes are the face's
// glyph ids) over a CIDFontType2 whose program holds the characters written
// with it so far, glyph ids kept, so that it can grow without changing what
// is already written. The document's catalog lists the fonts it holds
// (/QvSubstitutionFaces, /QvSubstitutionCIDFaces), so edits after a save and
// reload find them again instead of embedding another copy.
#pragma once

#include "engine/engine_thread.h"
#include "engine/fonts/faces.h"
#include "engine/fonts/shaped_text.h"

#include <optional>
#include <string>
#include <string_view>

namespace qv::engine::fonts {

// The face's font dictionary in the document (an indirect object; the
// caller holds the reference): the one listed in the catalog when it is
// still such a font, else a new one, then listed. Throws mu::Error.
pdf_obj* find_or_embed_face(fz_context* ctx, pdf_document* doc, Face face);

// find_or_embed_face for an open document, remembered in the engine's
// font_tokens until the document's caches are purged. Answers the font's
// object number; "could not load substitution font: ..." on failure.
Result<int> substitution_font(EngineThread& e, DocId id, Face face);

// The character codes that draw the text with a substitution font; on a
// character WinAnsi has no code for, none, with that character in `missing`.
std::optional<std::string> substitution_codes(std::u32string_view text, char32_t* missing = nullptr);

// The face's Type 0 font in the document, made or grown so that its program
// has every character of `chars` (each one the face has) and every glyph of
// `shaped`. The DejaVu faces' ToUnicode maps each glyph to the characters it
// was shaped from (kept from what the font had, so that text already written
// reads the same), else to the character the face maps to it, presentation
// forms decomposed. Throws mu::Error.
pdf_obj* find_or_embed_cid_face(fz_context* ctx, pdf_document* doc, Face face, std::u32string_view chars,
                                const GlyphTexts& shaped = {});

// A new Type 0 font of the face holding `chars`, as find_or_embed_cid_face
// makes it, that the catalog does not list (nothing else writes with it:
// text that must never change, such as a signature's appearance). Throws
// mu::Error.
pdf_obj* embed_cid_face(fz_context* ctx, pdf_document* doc, Face face, std::u32string_view chars);

// find_or_embed_cid_face for an open document, its object number remembered
// in the engine's font_tokens; "could not load substitution font: ..." on
// failure.
Result<int> substitution_cid_font(EngineThread& e, DocId id, Face face, std::u32string_view chars,
                                  const GlyphTexts& shaped = {});

// The codes of the text in the face's Type 0 font: two bytes per character,
// its glyph id. Characters the face lacks are left out and listed in
// `missing` (each once, in order of appearance).
std::string cid_codes(const FaceMetrics& face, std::u32string_view text, std::u32string* missing = nullptr);

// A document's own font that shaped text can be written with: a Type 0
// font whose codes are glyph ids (Identity-H over a CIDFontType2 with the
// identity CIDToGIDMap) and its TrueType program, and the width it draws
// each glyph id with (em).
struct GlyphIdFont {
  Bytes program;
  std::vector<float> widths;
};
// None for any other font. Throws mu::Error.
std::optional<GlyphIdFont> glyph_id_font(fz_context* ctx, pdf_document* doc, pdf_obj* font);

// Adds to the font's ToUnicode map the glyphs of `texts` it has no entry
// for. False, and nothing changed, when an entry it has reads a glyph
// otherwise (text written with it would not read back as typed). Throws
// mu::Error.
bool add_glyph_texts(fz_context* ctx, pdf_document* doc, pdf_obj* font, const GlyphTexts& texts);

// "character U+0416" or "characters U+4E2D, U+6587": the characters a
// refusal names.
std::string describe_characters(std::u32string_view chars);

}  // namespace qv::engine::fonts
