/*
 * Writes search hits, form fields and attachments as JSON objects, nesting rectangles through the
 * MatchRect writer. The header's vector template calls these overloads per item to build arrays.
 */
#include "engine/read_records.h"

namespace qv::engine {

Json to_json(const PageMatch& m) {
  Json j = Json::object();
  Json rects = Json::array();
  for (const MatchRect& r : m.rects) rects.push_back(to_json(r));
  j["rects"] = std::move(rects);
  j["snippet"] = m.snippet;
  j["snippet_match_start"] = m.snippet_match_start;
  j["snippet_match_len"] = m.snippet_match_len;
  return j;
}

Json to_json(const FormField& f) {
  Json j = Json::object();
  j["name"] = f.name;
  j["kind"] = f.kind;
  j["page"] = f.page;
  j["rect"] = to_json(f.rect);
  j["value"] = f.value;
  j["options"] = f.options;
  j["max_len"] = f.max_len;
  j["comb"] = f.comb;
  return j;
}

Json to_json(const AttachmentInfo& a) {
  Json j = Json::object();
  j["index"] = a.index;
  j["name"] = a.name;
  // The one key not spelled as its field: size_bytes goes out as sizeBytes.
  j["sizeBytes"] = a.size_bytes;
  return j;
}

}  // namespace qv::engine
