// The recognised-text layer: recognised lines written into a page as
// invisible text objects (render mode 3) after everything the page draws,
// replacing the objects of an earlier layer.
#pragma once

#include "engine/engine.h"
#include "ocr/ocr_line.h"
#include "util/bytes.h"
#include "util/result.h"

#include <cstdint>
#include <vector>

namespace qv::ocr {

struct OcrApplyResult {
  std::uint32_t applied_count = 0;  // text objects written: one per line, more where a letter alone is scaled
  engine::DocInfo doc_info;         // of the reloaded document
  Bytes bytes;                      // the whole document after the change
};

// Writes the lines into page `page` of the open document `id` on the
// engine's interactive queue, first removing the objects at
// `replace_indices` (an earlier layer's text objects), then reloads the
// document from the result. Each line's box is the part of the page as shown
// (crop box and rotation applied) that it covers in the page image; its text
// is sized to fit the box's width, at 0.92 of its height at most and 4 pt at
// least. Every refusal leaves the document as it was; a failure while
// changing the page restores it from a snapshot. The document's cached
// layouts and font tokens are dropped whatever the outcome.
Result<OcrApplyResult> apply_ocr_lines(const engine::EngineHandle& engine, engine::DocId id,
                                       std::uint16_t page, std::vector<OcrLine> lines,
                                       std::vector<std::uint32_t> replace_indices);

}  // namespace qv::ocr
