// Page thumbnails stored in the document: every page's /Thumb set to a
// 120-pixel-wide RGB rendering of it, or every /Thumb removed.
#pragma once

#include "util/bytes.h"
#include "util/result.h"

#include <cstdint>

extern "C" {
#include <mupdf/fitz.h>
}

namespace qv::exporter::thumbs_embed {

inline constexpr int kThumbWidth = 120;

// Answers the whole document rewritten, unreachable objects pruned, or for a
// signed document whose signed bytes can take one, those bytes with an update
// after them (its signatures stay valid); on any failure an error text and
// nothing else.
Result<Bytes> embed_thumbnails(fz_context* ctx, const Bytes& pdf, bool remove);

}  // namespace qv::exporter::thumbs_embed
