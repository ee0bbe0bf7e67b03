// What colours a recorded page holds, found without drawing it.
#pragma once

#include "engine/mupdf.h"

namespace qv::engine {

enum class PageColours {
  // Colour may appear (or the list could not be read through).
  Colour,
  // Nothing in colour, but some grey is given in another colour space (RGB
  // with equal parts, say): drawn in colour, its pixels may still be grey.
  MaybeGrey,
  // Every colour, image and group is in DeviceGray (or the colour is RGB
  // black or white), with no blend mode that mixes channels: drawn in grey,
  // the pixels are those of a colour drawing's every channel (MuPDF
  // converts grey to RGB by copying it).
  Grey,
};

PageColours page_colours(fz_context* ctx, fz_display_list* list);

}  // namespace qv::engine
