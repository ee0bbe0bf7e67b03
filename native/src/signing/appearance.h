// The visible signature: where its box sits on the page as shown, and the
// appearance stream that draws it upright with embedded faces.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/mupdf.h"
#include "signing/sign.h"

namespace qv::signing {

// The object as the update writes it: "/Key value" with no space before a
// name, string, array or dictionary.
std::string print_object(fz_context* ctx, pdf_obj* obj);

// The widget's rectangle in the page's own space and the appearance's
// /Matrix (empty for an upright page).
struct WidgetPlace {
  float x0, y0, x1, y1;
  std::string matrix;
};

// The box of `size` (width, height as the user sees it) `margin` in from the
// chosen corner of the page as shown: the crop box (within the media box) and
// the page's /Rotate, as viewers show it. On a page too small for them the
// box and margin shrink alike to fit. Throws mu::Error.
WidgetPlace place_widget(fz_context* ctx, pdf_obj* page, Placement corner, float width, float height, float margin);

// An object made for the update: its number and its whole body ("<<...>>" or
// "<<...>>\nstream\n...\nendstream").
struct MadeObject {
  int num;
  std::string body;
};

struct Appearance {
  std::string content;       // the stream's content
  std::string font_entries;  // "/F1 12 0 R/F2 13 0 R"
  std::vector<MadeObject> objects;  // the fonts' objects, to be written
};

// The appearance content of the lines (name, date, reason), each drawn with
// the first face that holds its characters (Liberation Sans, DejaVu Sans, the
// CJK face) as a Type 0 font embedded in `doc` (new objects, which the
// answer carries for the update), in a box of w by h. Throws mu::Error.
Appearance make_appearance(fz_context* ctx, pdf_document* doc, const std::vector<std::string>& lines, float w, float h);

}  // namespace qv::signing
