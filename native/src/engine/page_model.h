// The page object model: a page's content as a list of top-level objects
// (text, path, image, shading, form XObject) in content order, the
// characters they draw, and the edits that remove objects or glyphs and
// append new objects, written back into the page's own content stream.
//
// Objects are counted as the content stream draws them: one per text-showing
// operator that shows at least one glyph, one per painted path, one per image
// (XObject or inline), one per shading and one per form XObject. Reading the
// same content always gives the same indices, so indices survive saving and
// reloading; objects appended by an edit come last.
//
// Every position is in the displayed page's space: points, origin at the
// top-left corner of the page as shown (crop box and /Rotate applied), y
// growing downward (see PageHelper). Matrices are in the page's user space
// (what the content stream's operators work in); `page_ctm` maps user space
// to displayed space.
#pragma once

#include "engine/content_writer.h"
#include "engine/mupdf.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qv::engine {

namespace walk {
class ContentWalker;
}

enum class ObjectKind : std::uint8_t { Text, Path, Image, Shading, Form };

// A font that the page's text uses.
struct PageFont {
  std::string name;      // BaseFont of the font dictionary, subset prefix kept ("" when none)
  mu::Object dict;       // the font dictionary (null for a font set from an ExtGState)
  bool embedded = false;
  bool type3 = false;
  int flags = 0;         // font descriptor flags
  int weight = -1;       // FontWeight, else derived from StemV; -1 when unknown
  bool bold = false;     // weight of 600 or more, or the font itself says so
  bool italic = false;
  bool serif = false;
  bool fixed = false;
  bool vertical = false;  // writes top to bottom (WMode 1)
};

inline constexpr std::uint32_t kNoIndex = 0xffffffffu;

struct PageObject {
  ObjectKind kind = ObjectKind::Path;
  fz_rect bounds{0, 0, 0, 0};  // displayed space; loose glyph boxes for text
  // Text: text matrix x CTM at the first glyph; image: the image's CTM (maps
  // the unit square); form: form matrix x CTM; path and shading: the CTM.
  fz_matrix matrix = fz_identity;
  // Text objects only.
  std::string text;                 // UTF-8
  std::uint32_t font = kNoIndex;    // index into PageModel::fonts()
  float size = 0;                   // effective size: Tf size x text matrix x CTM scale
  Rgba fill;                        // fill colour and alpha of the first glyph
  int render_mode = 0;
  std::uint32_t glyph_count = 0;
  // This text object repeats object `folded_into` (same text, font and size
  // drawn at the same place, as fake bold does); its characters are not in
  // chars(), those of the object it repeats stand for both.
  std::uint32_t folded_into = kNoIndex;
  std::vector<std::uint32_t> copies;  // the objects folded into this one
  // The object's characters: chars()[first_char, end_char), generated ones
  // included. Empty for a folded object and for everything but text and forms.
  std::uint32_t first_char = 0;
  std::uint32_t end_char = 0;
  // Image objects only: an inline image that cannot be read, read as
  // drawing nothing (an edit writes it back as it was).
  bool unreadable = false;
};

// One character of the page text, in content order. Characters drawn by a
// form XObject carry the form's index with in_form set.
struct PageChar {
  char32_t unicode = 0;
  fz_rect box{0, 0, 0, 0};  // loose box: advance x (descent..ascent), displayed space
  fz_point origin = {0, 0};     // on the baseline, displayed space
  float size = 0;               // effective size
  float angle = 0;              // baseline direction as displayed, degrees counterclockwise, (-180, 180]
  Rgba fill;
  std::uint32_t font = kNoIndex;
  std::uint32_t object = kNoIndex;  // the top-level object that draws it
  std::uint32_t glyph = kNoIndex;   // ordinal of its glyph within that text object
  std::uint32_t code = 0;           // the font's character code
  std::uint8_t code_len = 0;        // its length in bytes in the shown string
  bool generated = false;  // a space or line break the page text needs but the content lacks
  bool in_form = false;
};

class PageModel {
 public:
  // Reads page `index` (from 0). Throws mu::Error when the page cannot be
  // found or its content cannot be read, and one with the code
  // FZ_ERROR_ABORT naming the limit when reading it would take longer or
  // more memory than drawing it may, or it holds more than a million
  // objects or characters.
  static PageModel load(fz_context* ctx, pdf_document* doc, int index);

  PageModel() = default;
  PageModel(PageModel&&) = default;
  PageModel& operator=(PageModel&&) = default;
  ~PageModel();  // hands its characters' buffer to the thread's next page read

  int page_index() const { return page_; }
  float width() const { return width_; }    // displayed size in points
  float height() const { return height_; }
  fz_matrix page_ctm() const { return page_ctm_; }

  const std::vector<PageObject>& objects() const { return objects_; }
  const std::vector<PageChar>& chars() const { return chars_; }
  const std::vector<PageFont>& fonts() const { return fonts_; }

  // The top-level objects a character stands for, ascending: its text object
  // and the copies folded into it; empty for generated characters and text
  // drawn inside a form XObject.
  std::vector<std::uint32_t> char_objects(const PageChar& c) const;

 private:
  friend class walk::ContentWalker;
  friend class PageEditor;
  int page_ = 0;
  float width_ = 0, height_ = 0;
  fz_matrix page_ctm_ = fz_identity;
  std::vector<PageObject> objects_;
  std::vector<PageChar> chars_;
  std::vector<PageFont> fonts_;
};

// Changes to one page's content, named by the indices of a PageModel read
// from the page as it is now, and written back by commit().
class PageEditor {
 public:
  PageEditor(fz_context* ctx, pdf_document* doc, int page_index)
      : ctx_(ctx), doc_(doc), page_(page_index) {}

  // Removes a whole object. Other objects, and the glyphs that follow in the
  // same text block, stay where they were.
  void remove_object(std::uint32_t index);
  // Removes one glyph of a text object; the others stay in place.
  void remove_glyph(std::uint32_t object, std::uint32_t glyph);
  // Removes the glyph of a character and of every copy folded onto its object.
  void remove_char(const PageModel& model, const PageChar& c);
  // New objects, drawn after everything else, in the order given.
  void append(const NewText& text);
  void append(const NewImage& image);

  bool empty() const;

  // Rewrites the page's content into a content stream of the page's own
  // (never one another page shares), wrapping the original content in q ... Q
  // when it would leak graphics state into the appended objects. Throws
  // mu::Error; on failure the page is left as it was.
  void commit();

 private:
  friend class walk::ContentWalker;
  fz_context* ctx_;
  pdf_document* doc_;
  int page_;
  std::vector<std::uint32_t> removed_objects_;                      // sorted, unique
  std::vector<std::pair<std::uint32_t, std::uint32_t>> removed_glyphs_;  // sorted, unique
  std::vector<NewText> texts_;
  std::vector<NewImage> images_;
  std::vector<std::pair<bool, std::size_t>> order_;  // (is text, index) in append order
};

}  // namespace qv::engine
