#include "engine/read_records.h"

namespace qv::engine {

namespace {

// How the JSON reader names a value it did not expect.
std::string describe(const Json& j) {
  switch (j.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (j.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::string: return "string " + j.dump();
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer `" + j.dump() + "`";
    case Json::value_t::number_float: return "floating point `" + j.dump() + "`";
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

}  // namespace

Result<SearchOptions> search_options_from_json(const Json& j) {
  if (!j.is_object()) return Error{"invalid type: " + describe(j) + ", expected struct SearchOptions"};
  SearchOptions opts;
  struct Field {
    const char* key;
    bool* out;
  };
  for (Field f : {Field{"matchCase", &opts.match_case}, Field{"wholeWord", &opts.whole_word}}) {
    auto it = j.find(f.key);
    if (it == j.end()) return Error{std::string("missing field `") + f.key + "`"};
    if (!it->is_boolean()) return Error{"invalid type: " + describe(*it) + ", expected a boolean"};
    *f.out = it->get<bool>();
  }
  return opts;
}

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
  return j;
}

Json to_json(const AttachmentInfo& a) {
  Json j = Json::object();
  j["index"] = a.index;
  j["name"] = a.name;
  j["sizeBytes"] = a.size_bytes;
  return j;
}

}  // namespace qv::engine
