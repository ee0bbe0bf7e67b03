// JSON records on the bridge: keys in the order they are set, floats in the
// shortest form that reads back as the same value.
#pragma once

#include <nlohmann/json.hpp>

namespace qv {

using Json = nlohmann::ordered_json;

// A 32-bit float as the shortest decimal that reads back as the same float;
// a value that is not finite is null.
Json json_f32(float v);
// The same for a 64-bit float.
Json json_f64(double v);

}  // namespace qv
