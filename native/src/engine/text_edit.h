// In-place text editing: replaces the text objects of a region of a page
// with new text planned to fit the region, written in the document's own
// font when the page proves it has every glyph needed, else in a
// substitution face; the document is saved and reloaded under its id.
#pragma once

#include "engine/engine.h"
#include "textedit/edit_plan.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace qv::engine {

struct EditRegion {
  MatchRect rect;
  std::vector<std::uint32_t> object_indices;  // top-level text objects to replace
};

struct EditStyle {
  std::string font_name;  // as a Run reports it
  float size = 0;
  std::array<std::uint8_t, 4> color{0, 0, 0, 255};
  bool serif = false, fixed = false, bold = false, italic = false;
  textedit::Align align = textedit::Align::Left;
  float line_spacing = 0;  // 0: single
};

struct TextEditResult {
  bool overflow = false;
  float written_height_pts = 0;
  float written_width_pts = 0;
  DocInfo doc_info;
  Bytes bytes;  // the whole edited document
};

// On the engine thread. Every refusal before the page is rewritten leaves the
// document as it was.
Result<TextEditResult> apply_text_edit_to_doc(EngineThread& e, DocId id, std::uint16_t page,
                                              const EditRegion& region, const std::string& new_text,
                                              const EditStyle& style, float line_height);

// Queues the edit on the interactive queue and waits for it.
Result<TextEditResult> apply_text_edit(const EngineHandle& engine, DocId id, std::uint16_t page,
                                       EditRegion region, std::string new_text, EditStyle style,
                                       float line_height);

}  // namespace qv::engine
