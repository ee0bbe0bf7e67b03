// Which device colour spaces a page's content paints in, read from its
// operators and the colour spaces its resources name, and whether the
// annotations' appearances show text in fonts that are not embedded.
#pragma once

#include "export/archival.h"

#include <cstdint>
#include <vector>

namespace qv::exporter::archival::colour {

// The page's own content, not its form XObjects: "k" or "K" operators, and
// image XObjects or inline images whose colour space is DeviceCMYK.
// Content that cannot be read counts as neither; content that cannot be read
// within a render's limits throws mu::Error (FZ_ERROR_ABORT), naming the page.
struct TopLevel {
  bool cmyk_operators = false;
  bool cmyk_images = false;
};
TopLevel top_level(fz_context* ctx, pdf_document* doc, int page);

// True when the annotation's normal appearance shows text in a font that is
// not embedded (Type 3 fonts count as embedded).
bool shows_unembedded_font(fz_context* ctx, pdf_document* doc, pdf_obj* annot);

// Walks every page with its form XObjects, and the annotations' normal
// appearances, for where device colour is painted. Every flavour refuses
// appearances that show text in fonts that are not embedded: "archival:
// fonts not embedded in annotation appearances on pages [..]". Content past
// a render's limits throws as top_level does.
Result<DeviceColour> check_flavour(fz_context* ctx, pdf_document* doc, Flavour flavour);

}  // namespace qv::exporter::archival::colour
