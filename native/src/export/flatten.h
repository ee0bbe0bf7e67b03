// Flattening of a page's annotations and form fields into its content, as
// they would print: each printable annotation's normal appearance is drawn
// as a form XObject placed on its rectangle, and the annotation is dropped.
#pragma once

extern "C" {
#include <mupdf/pdf.h>
}

#include <functional>
#include <set>

namespace qv::exporter {

// Gives the annotations of page `index` the appearances they lack or that
// are out of date (every widget's when the form asks for new appearances),
// and writes on each widget the flags and state it inherits from its field.
// An annotation whose appearance cannot be made is left as it is. Throws
// mu::Error on a MuPDF failure.
void make_appearances(fz_context* ctx, pdf_document* doc, int index);

// Flattens page `index` of `doc`. Appearances missing or out of date are
// synthesised first; annotations that are hidden, not printable, popups or
// without an appearance stay as they are. Answers how many were drawn;
// `drawn`, when given, gets the object numbers of those that were objects
// of their own. Throws mu::Error on a MuPDF failure.
int flatten_page_for_print(fz_context* ctx, pdf_document* doc, int index, std::set<int>* drawn = nullptr);

// Draws the annotations of page `index` for which `which` is true into the
// page content, each its normal appearance on its rectangle, and removes
// them (with their popups). Answers how many were drawn; `drawn` as above.
// Throws mu::Error.
int flatten_page(fz_context* ctx, pdf_document* doc, int index, const std::function<bool(pdf_obj*)>& which,
                 std::set<int>* drawn = nullptr);

// After flattening: the widgets in `flattened` leave the form's field tree
// (with the fields left without widgets), the form's XFA goes when any did
// (it would show them again), and the form goes when no page holds a
// widget any more. Answers how many widgets the pages still hold. Throws
// mu::Error.
int settle_form(fz_context* ctx, pdf_document* doc, const std::set<int>& flattened);

}  // namespace qv::exporter
