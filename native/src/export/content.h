// The content model of an export's selected pages: per page its text
// paragraphs (from the engine's text layout, with a heading level from the
// font size) and images in reading order, plus the title and the outline.
// The text and office writers read only this.
#pragma once

#include "engine/engine.h"
#include "export/request.h"
#include "textlayout/text_layout.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace qv::engine {
class EngineThread;
}

namespace qv::exporter {

struct TextBlock {
  std::vector<engine::Line> lines;
  engine::MatchRect rect;
  std::uint8_t level = 0;  // 0 body text, 1..3 headings (1 the largest)

  // Read from the right: most of its lines are.
  bool right_to_left() const;
};

struct ImageBlock {
  Bytes png;
  float x_pts = 0, y_pts = 0, w_pts = 0, h_pts = 0;  // y: page top to the image's top edge
  std::uint32_t px_width = 0, px_height = 0;
  bool full_page = false;  // the rendered stand-in of a page without text
};

using Block = std::variant<TextBlock, ImageBlock>;

struct PageContent {
  std::vector<Block> blocks;
  float width_pts = 0, height_pts = 0;
  std::uint16_t index = 0;

  bool has_text() const;
};

struct OutlineEntry {
  std::string title;
  std::optional<std::uint16_t> page;
  std::uint8_t depth = 0;
};

struct DocumentContent {
  std::vector<PageContent> pages;
  std::vector<OutlineEntry> outline;
  std::optional<std::string> title;
  float body_size = 12;

  bool has_text() const;
};

// Builds the model of the selected pages of an open document. Progress:
// "Reading page {}" and "Extracting page {}" (total twice the page count),
// then "Converting"; "cancelled" when the flag is seen set before a page.
// The pages of the open document `id` that the options select, in order.
// Errors: "unknown doc_id N" or MuPDF's own text.
Result<std::vector<std::uint16_t>> document_pages(engine::EngineThread& e, engine::DocId id,
                                                  const ExportOptions& options);

Result<DocumentContent> extract(engine::EngineThread& e, engine::DocId id, const ExportOptions& options,
                                const engine::JobControl& job);

// The body font size: the most used size (by characters), sizes rounded to
// half points; the later bucket wins a tie; 12 with no input.
float modal_body_size(const std::vector<std::pair<float, std::size_t>>& sizes);

// 1..3 for a paragraph whose dominant size is 1.6, 1.3 or 1.15 times the
// body size, else 0.
std::uint8_t heading_level(const std::vector<engine::Line>& lines, float body_size);

// Keeps the text blocks in the order given (the layout's reading order) and
// puts each picture in its column before the first text block below it
// (pictures at one place top to bottom, then left to right).
void order_blocks(std::vector<Block>& blocks);

}  // namespace qv::exporter
