// JSON writers of the engine's records on the bridge.
#pragma once

#include "engine/engine.h"
#include "util/json.h"

namespace qv::lib {

// {"doc_id", "page_count", "page_sizes": [{"width_pts", "height_pts"}, ...]}
Json to_json(const engine::DocInfo& info);

}  // namespace qv::lib
