// The tagged-PDF logical structure of a document's bytes, per page, read from
// /StructTreeRoot, its /ParentTree and the pages' /StructParents; and the walk
// that pairs its nodes with a page's text blocks in reading order.
#pragma once

#include "export/content.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qv::exporter::structtree {

struct StructNode {
  std::string kind;  // /S, "Unknown" when missing or empty
  std::vector<std::int32_t> mcids;  // own id first, then marked-content kids
  std::vector<StructNode> children;
  std::optional<std::string> alt_text;
  std::optional<std::string> actual_text;
};

struct PageTree {
  std::uint16_t page = 0;
  std::vector<StructNode> nodes;  // the page's roots, in the root's /K order
};

// Nothing when no page has structure. "structtree: could not load document"
// when the bytes do not parse.
Result<std::optional<std::vector<PageTree>>> read(fz_context* ctx, const Bytes& pdf);

struct StructEvent {
  enum class Kind { Figure, Text } kind = Kind::Text;
  std::optional<std::string> alt_text;    // Figure
  const TextBlock* segment = nullptr;     // Text: the block handed out, if any
  const StructNode* node = nullptr;
};

// Walks one node at `depth`: a Figure or Formula emits Figure and stops; a
// node with marked content takes the next segment; else its actual text, if
// any, is a Text event without a segment. Children follow up to depth 255.
void walk_node(const StructNode& node, const std::vector<const TextBlock*>& segments, std::size_t& cursor,
               const std::function<void(const StructEvent&)>& sink, int depth);

}  // namespace qv::exporter::structtree
