// Bounds on what a page's content asks of a drawing, counted as it runs:
// the pixels its objects cover, its path segments, its glyphs and the
// samples of its images. They depend on the page alone, never on how fast
// or busy the machine is, and sit far above any page other readers draw.
#pragma once

#include "engine/mupdf.h"

#include <cstdint>
#include <string>

namespace qv::engine {

class RenderBudget;

struct ContentLimits {
  // Pixels covered by every object drawn, clip and group, as a multiple of
  // the picture's own pixels (overdraw), with a floor for small pictures.
  double overdraw = 256;
  double covered_floor = 32e6;
  std::uint64_t segments = 16'000'000;
  std::uint64_t glyphs = 4'000'000;
  double image_samples = 4e9;
};

// A device that counts what passes through it on its way to `target`
// (borrowed) and stops the budget once a count passes its limit. `page` is
// the page's box and `scale` the pixels a point of it becomes. Throws
// mu::Error.
fz_device* new_counting_device(fz_context* ctx, fz_device* target, fz_rect page, float scale,
                               const ContentLimits& limits, RenderBudget* budget);

}  // namespace qv::engine
