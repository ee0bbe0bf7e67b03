// A substitution face as a font of one document, embedded once and reused:
// a simple TrueType font in WinAnsi encoding whose program is the face cut
// down to the WinAnsi characters. The document's catalog lists the faces it
// holds (/QvSubstitutionFaces), so edits after a save and reload find the
// font again instead of embedding another copy.
#pragma once

#include "engine/engine_thread.h"
#include "engine/fonts/faces.h"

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

}  // namespace qv::engine::fonts
