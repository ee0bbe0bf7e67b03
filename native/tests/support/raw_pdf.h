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

}  // namespace qv::test
