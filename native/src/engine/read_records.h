// The records the engine's read requests answer: search hits, form fields,
// attachments and (from the text layout module) page text layouts, with
// their JSON writers for the bridge. Rectangles are MatchRects: points,
// top-left origin of the displayed page.
#pragma once

#include "textlayout/text_layout.h"
#include "util/json.h"
#include "util/result.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qv::engine {

struct SearchOptions {
  bool match_case = false;
  bool whole_word = false;
};

struct PageMatch {
  std::vector<MatchRect> rects;  // one per line the hit spans; never empty
  std::string snippet;           // whitespace-normalised context around the match
  std::uint32_t snippet_match_start = 0;  // code points
  std::uint32_t snippet_match_len = 0;
  bool operator==(const PageMatch&) const = default;
};

struct FormField {
  std::string name;
  std::string kind;  // "text", "checkbox", "radio", "dropdown" or "other"
  std::uint16_t page = 0;
  MatchRect rect;
  std::string value;  // "true" or "false" for check boxes and radio buttons
  std::vector<std::string> options;
  std::uint32_t max_len = 0;  // text fields: at most this many characters; 0: no limit
  bool comb = false;          // text fields: one character per cell of max_len cells
  bool operator==(const FormField&) const = default;
};

struct AttachmentInfo {
  std::uint32_t index = 0;
  std::string name;
  std::uint64_t size_bytes = 0;
  bool operator==(const AttachmentInfo&) const = default;
};

Json to_json(const PageMatch& m);
Json to_json(const FormField& f);
Json to_json(const AttachmentInfo& a);

template <typename T>
Json to_json(const std::vector<T>& items) {
  Json out = Json::array();
  for (const T& item : items) out.push_back(to_json(item));
  return out;
}

}  // namespace qv::engine
