#include "util/json.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

namespace qv {

Json json_f32(float v) {
  if (!std::isfinite(v)) return nullptr;
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf - 1, v);
  *res.ptr = '\0';
  // The double nearest the shortest text prints as that text again.
  return std::strtod(buf, nullptr);
}

Json json_f64(double v) {
  if (!std::isfinite(v)) return nullptr;
  return v;
}

}  // namespace qv
