// A page's text as the engine's requests read it: the page object model of
// an open document's page, the text layout built on it (cached per epoch),
// and page search.
#pragma once

#include "engine/engine_thread.h"
#include "engine/page_model.h"
#include "engine/read_records.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qv::engine {

// "no page N: ..." when the page cannot be found, else nothing.
std::optional<std::string> page_error(fz_context* ctx, pdf_document* doc, int page);

// The object model of a page of an open document. Errors, in this order:
// "unknown doc_id N", "no page N: ...", "could not load page text: ...".
Result<PageModel> read_page_model(EngineThread& e, DocId id, std::uint16_t page);
// The same of a document held on this thread (a page worker's copy).
Result<PageModel> read_page_model(fz_context* ctx, pdf_document* doc, std::uint16_t page);

// The upright frame of a page's text: the page as displayed, turned by the
// quarter turns that make most of its characters read left to right (text
// that a /Rotate turns as it is shown reads upright again here). Frame
// coordinates are points from the frame's top-left corner, y downward.
struct TextFrame {
  int quarter = 0;  // counterclockwise quarter turns of the text as displayed, 0..3
  // Upright glyphs set in vertical lines (top to bottom, lines right to
  // left): the frame turns the lines to read across, the glyphs keep their
  // angle.
  bool vertical = false;
  // Upright glyphs in vertical lines beside text that reads across: the
  // vertical lines read in a frame of their own, within the same page.
  bool mixed = false;
  int lines_quarter = 0;  // on a mixed page, the quarter turns of the vertical lines' glyphs
  // On a mixed page, per character of the page model: read in the vertical
  // lines (vertical-font glyphs, and those set inside a vertical line).
  std::vector<bool> in_vertical;
  // Characters set across inside a vertical line (figures in a column), by
  // ascending index, with the baseline of that line in the vertical frame
  // (points from its top edge): read as part of the line.
  std::vector<std::pair<std::uint32_t, float>> set_in_lines;
  float width = 0, height = 0;
  fz_matrix to_frame = fz_identity;      // displayed -> frame
  fz_matrix to_displayed = fz_identity;  // frame -> displayed

  // The frame that turns displayed text of `quarter` upright on a page of
  // the displayed size.
  static TextFrame turned(int quarter, float page_width, float page_height);
  MatchRect frame_rect(const MatchRect& displayed) const;
  MatchRect displayed_rect(const MatchRect& frame) const;
};

// The frame of the page's characters (the plain page when it has none); a
// page whose characters are nearly all of vertical fonts reads in its
// vertical lines, one with vertical lines beside other text in the frame of
// that text (`mixed`).
TextFrame text_frame(const PageModel& m);


// The page's characters as build_layout takes them, in `frame` coordinates
// turned to build_layout's y-up space: generated line breaks left out,
// generated word spaces kept as spaces of no width. The records view the
// model's font names and `objects` (each object's index and those of its
// copies, one after another); both vectors are filled here. With `only`,
// just the characters it marks (a generated space goes with the character
// before it).
void layout_chars(const PageModel& m, const TextFrame& frame, std::vector<std::uint32_t>& objects,
                  std::vector<CharRecord>& out, const std::vector<bool>* only = nullptr);

// The layout of a page in its text frame (what exports read). On a mixed
// page the vertical lines are laid out in their own frame, moved into this
// one, and their paragraphs take their place among the others' by where
// they stand.
TextLayout frame_layout(const PageModel& m, const TextFrame& frame);

// A layout in frame coordinates moved onto the displayed page: rectangles
// and runs' boxes become displayed ones, with the frame's quarter turns;
// baselines stay the frame's (distances from the frame's top edge), so that
// line gaps keep their sense.
TextLayout displayed_layout(TextLayout layout, const TextFrame& frame);

// The layout of one page as displayed, uncached. Errors as read_page_model.
Result<TextLayout> text_layout_for_page(EngineThread& e, DocId id, std::uint16_t page);

// text_layout_for_page behind the cache: one epoch per (document, page); a
// new layout replaces every entry of its page, a failure leaves the cache.
Result<TextLayout> get_text_layout(EngineThread& e, DocId id, std::uint16_t page,
                                   std::uint64_t epoch);

// Every run of white space becomes one space; nothing is trimmed.
std::u32string normalize_whitespace(std::u32string_view text);

// Every occurrence of the query on the page, from the start of its text. An
// empty query answers nothing, whatever the document.
Result<std::vector<PageMatch>> search_page(EngineThread& e, DocId id, std::uint16_t page,
                                           const std::string& query, SearchOptions opts);

}  // namespace qv::engine
