// The program's own RTF reader: an RTF document as HTML (paragraphs with
// their alignment, bold, italics, underline, strike-through, font size and
// colour, line breaks, tabs, simple tables, and pictures inline or in the
// shapes that anchor them to a paragraph or a character).
#pragma once

#include "util/result.h"

#include <string>
#include <string_view>

namespace qv::rtf {

// The document as an HTML page; fails with a description when the input is
// no RTF document ("the file is not in RTF format") or nests its groups too
// deeply.
Result<std::string> rtf_to_html(std::string_view rtf);

}  // namespace qv::rtf
