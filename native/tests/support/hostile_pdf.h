// Small PDFs of the shapes that make readers recurse, loop or expand without
// end: every object but the streams packed into compressed object streams,
// so that a file of a few kilobytes holds hundreds of thousands of objects.
#pragma once

#include "util/bytes.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qv::test {

// One object: its body in PDF syntax, or a stream (dictionary entries and
// content, stored Flate-compressed when `compress`).
struct PackedObject {
  std::string body;
  bool stream = false;
  std::string content;
  bool compress = true;
};

// objects[i] is object i + 1; `trailer` the entries of the cross-reference
// stream's dictionary besides /Type, /Size, /W, /Filter and /Length.
Bytes packed_pdf(const std::vector<PackedObject>& objects, const std::string& trailer = "/Root 1 0 R");

// One Letter page showing "Hello" in Helvetica (objects 1 to 5: catalog,
// pages, page, content, font) whose catalog also holds `catalog_extra`.
std::vector<PackedObject> hello_objects(const std::string& catalog_extra = "");

// hello_objects() as a file.
Bytes hello_pdf();

// Hello plus a chain of `depth` arrays hanging off the catalog, each holding
// a reference to the next.
Bytes deep_chain_pdf(int depth);

// The one page of hello listed `times` times in /Kids (and /Count).
Bytes repeated_page_pdf(int times);

// Hello's page under `depth` /Pages nodes, each the only kid of the one above.
Bytes deep_pages_pdf(int depth);

// A page whose content stream expands to `megabytes` MiB of `unit` repeated
// (the compressed file stays small).
Bytes content_bomb_pdf(std::size_t megabytes, const std::string& unit);

// An ordinary but heavy page: a scatter plot of `points` small filled
// circles (four curves each) over a Letter page, in one content stream.
Bytes scatter_plot_pdf(int points);

// Hello whose page content is a JBIG2 stream of a generic region width x
// height pixels: a few hundred bytes that decode for as long as the page
// has pixels, into a page and a region of width x height bits each.
Bytes jbig2_content_bomb_pdf(std::uint32_t width, std::uint32_t height);

// Hello with an attached file (an embedded-files entry "bomb.bin") whose
// stream expands to `megabytes` MiB of zeros.
Bytes attachment_bomb_pdf(std::size_t megabytes);

// A grey 8-bit PNG declaring width x height whose image data holds the
// first `rows` rows, all black (a few hundred bytes for any size).
Bytes declared_png(std::uint32_t width, std::uint32_t height, std::uint32_t rows);

// `pages` pages, distinct page objects that all draw one content stream
// expanding to `unit` repeated `times` times.
Bytes many_pages_pdf(int pages, const std::string& unit, std::size_t times);

// A page filled by one 8-bit grey image of width x height, its first `rows`
// rows present (all, by default), its zeros deflated once or, by default,
// twice (a few kilobytes for any size).
Bytes image_bomb_pdf(std::uint32_t width, std::uint32_t height, bool twice = true, std::uint32_t rows = 0);

// The page of image_bomb_pdf with a picture whose every row runs from black
// at the left to white at the right, deflated once.
Bytes ramp_image_pdf(std::uint32_t width, std::uint32_t height);

// Hello whose catalog holds trees `depth` levels deep, each node the only
// kid of the one above: the embedded-files name tree, the form's fields, the
// structure tree, the page labels and the bookmarks.
Bytes deep_trees_pdf(int depth);

// A page showing "a" in a Type 3 font whose glyph "a" shows "a" in the same
// font again, after filling its square.
Bytes self_drawing_type3_pdf();

}  // namespace qv::test
