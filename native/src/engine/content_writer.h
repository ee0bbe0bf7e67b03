// Writing a page's content: new objects drawn after what the page has, the
// resources they name, and the content stream of the page's own that holds
// it all.
#pragma once

#include "engine/mupdf.h"
#include "engine/page_helper.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv::engine {

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
  bool operator==(const Rgba&) const = default;
};

// A text object to append. The codes are the font's character codes.
struct NewText {
  pdf_obj* font = nullptr;  // font dictionary (indirect); added to the page's resources
  float size = 12;
  fz_matrix matrix = fz_identity;  // text matrix in user space; (e, f) is the first baseline origin
  std::string codes;
  // Shown in place of `codes` when there are any, with one TJ: each piece's
  // codes, after moving on by its `shift` (points along the line, at the
  // text matrix's scale) from where the piece before it ended. A piece of
  // another `scale` (horizontal scaling in percent) starts a new TJ.
  struct Piece {
    float shift = 0;
    std::string codes;
    float scale = 100;
  };
  std::vector<Piece> pieces;
  Rgba fill;
  int render_mode = 0;  // 3 draws nothing (an invisible text layer)
};

// How many text-showing operators (text objects of the page model) append
// writes for `t`: one, and one more at each change of scale after the first
// piece.
std::size_t shows_of(const NewText& t);

// An image XObject to append, drawn with `matrix` (maps the unit square, user space).
struct NewImage {
  pdf_obj* image = nullptr;  // image XObject (indirect)
  fz_matrix matrix = fz_identity;
};

// Content-stream operands: numbers in the shortest plain form that reads
// back the same, names with #-escapes.
void put_number(std::string& out, float v);
void put_name(std::string& out, const char* name);
// The six numbers of a matrix, each followed by a space.
void put_matrix(std::string& out, const fz_matrix& m);

// The new content of one page, built in drawing order and written by
// commit(). Appended objects are in user space and each is drawn in its
// own q ... Q.
class ContentWriter {
 public:
  // Writes to page `index` (from 0). Throws mu::Error when there is no such page.
  ContentWriter(fz_context* ctx, pdf_document* doc, int index);

  const PageHelper& page() const { return page_; }

  // Content to draw first, as it stands (the page's old content, for
  // example); wrapped in q ... Q when `isolate`, so that graphics state it
  // leaves set does not reach what is appended after it.
  void keep(std::string_view content, bool isolate);

  // Appends a text object or an image; what it names goes into the page's
  // own resources. Throw mu::Error.
  void append(const NewText& text);
  void append(const NewImage& image);

  // Adds `obj` to the `category` (Font, XObject, ExtGState ...) of the
  // page's own resources, reusing the name it already has there, and
  // answers the name; new names are `prefix` and a number. The page's
  // resources become a dictionary of its own first, and so does the
  // category, so that no other page's resources change. Throws mu::Error.
  std::string add_resource(pdf_obj* category, pdf_obj* obj, const char* prefix);

  // Deflates the content into the page's content stream when the page alone
  // draws it, else into a new stream that becomes the page's /Contents.
  // Throws mu::Error.
  void commit();

 private:
  fz_context* ctx_;
  pdf_document* doc_;
  int index_;
  PageHelper page_;
  pdf_obj* resources_ = nullptr;  // the page's own, once made
  std::string text_;
};

}  // namespace qv::engine
