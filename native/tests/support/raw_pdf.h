// PDFs written object by object, for structures MuPDF's writer would tidy away.
#pragma once

#include "util/bytes.h"

#include <string>
#include <vector>

namespace qv::test {

// objects[i] is the body of object i + 1; `trailer` the trailer's entries
// (without /Size), for example "/Root 1 0 R /Info 4 0 R".
Bytes raw_pdf(const std::vector<std::string>& objects, const std::string& trailer,
              const std::string& header = "%PDF-1.7");

// A stream object's body with the given dictionary entries.
std::string stream_object(const std::string& entries, const std::string& content);

// Objects 1 (catalog, with `catalog_entries`), 2 (pages) and 3.. (the pages,
// each with `page_entries[i]`).
std::vector<std::string> page_tree(const std::vector<std::string>& page_entries,
                                   const std::string& catalog_entries = "");

// Pages that draw a picture that cannot be read between the lines "Before
// the picture" and "After the picture" (Helvetica /F1), named by how they
// draw it: an image object of width 0 on the page or inside a form, an
// inline image of width 0, of height 0 or of 3 bits per component, and one
// of width 0 inside a form followed there by "Inside after the picture".
struct UnreadablePicture {
  std::string name;
  Bytes pdf;
  std::vector<std::string> lines;  // the page's lines, as drawn
};
std::vector<UnreadablePicture> unreadable_picture_pdfs();

}  // namespace qv::test
