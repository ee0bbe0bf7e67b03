// Inline images (BI ... ID ... EI) that cannot be read. MuPDF's content
// interpreter stops at the first one and reads nothing after it, so the
// text and objects drawn later would be lost; these are read from a copy
// of the content in which each stands replaced by an image that draws
// nothing, its own bytes kept for writing the content back.
#pragma once

#include "engine/mupdf.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace qv::engine {

struct ReadableContent {
  mu::Buffer content;
  // The replaced images: their places among the content's inline images
  // (from 0, ascending) and their own bytes, BI to EI.
  std::vector<std::size_t> stand_ins;
  std::vector<std::string> originals;

  // The index into originals of the inline image at `place`, if replaced.
  std::optional<std::size_t> original_of(std::size_t place) const;
};

// `contents` (a content stream, an array of them, or a form XObject) with
// its unreadable inline images replaced; nothing when every inline image
// can be read (or the content itself cannot be). Throws mu::Error for
// MuPDF's memory and abort errors only.
std::optional<ReadableContent> readable_content(fz_context* ctx, pdf_document* doc, pdf_obj* resources,
                                                pdf_obj* contents);

}  // namespace qv::engine
