/*
 * Turns the engine's DocInfo into the JSON record sent over the bridge, with page sizes in the
 * engine's own order.
 */
#include "engine/commands/engine_json.h"

namespace qv::lib {

Json to_json(const engine::DocInfo& info) {
  Json sizes = Json::array();
  for (const auto& s : info.page_sizes)
    sizes.push_back(Json{{"width_pts", json_f32(s.width_pts)}, {"height_pts", json_f32(s.height_pts)}});
  return Json{{"doc_id", info.doc_id}, {"page_count", info.page_count}, {"page_sizes", std::move(sizes)}};
}

}  // namespace qv::lib
