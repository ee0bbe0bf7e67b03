/*
 * Wraps a MuPDF device in one that adds up the cost of a page's content while passing the drawing
 * on. A handler that costs something adds to the running totals, has them checked against the
 * limits, then forwards the call unchanged to the target. The first total to pass its limit is
 * reported to the render budget, which does the stopping; the handlers themselves go on
 * forwarding. Totals belong to one device and are not reset, so a device measures one drawing.
 */
#include "engine/content_bounds.h"

#include "engine/render_budget.h"

#include <algorithm>
#include <cmath>

namespace qv::engine {

namespace {

// The device and its totals in one allocation. MuPDF sees only `super`, which must stay the first
// member because self() casts the device pointer straight back to this struct.
struct CountingDevice {
  fz_device super;
  fz_device* target;
  fz_rect page;
  // The square of the scale: at 2 pixels a point, a square point covers 4 pixels.
  double pixel_area;  // device pixels a square point covers
  double covered_limit;
  ContentLimits limits;
  RenderBudget* budget;
  double covered = 0;
  std::uint64_t segments = 0, glyphs = 0;
  // A double, as are the covered pixels, so huge products of width and height cannot wrap round to
  // a small total.
  double samples = 0;
  bool over = false;
};

CountingDevice* self(fz_device* dev) { return reinterpret_cast<CountingDevice*>(dev); }
fz_device* target_of(fz_device* dev) { return self(dev)->target; }

// Stops the drawing once a count is past its limit (MuPDF calls only).
void check(CountingDevice* d) {
  // Once over, later calls return here, so the budget hears of one overrun only, the first in the
  // order pixels, segments, glyphs, samples.
  if (d->over) return;
  const char* what = nullptr;
  char text[96];
  // The comparisons are strict: a total equal to its limit still passes.
  if (d->covered > d->covered_limit) {
    std::snprintf(text, sizeof text, "covers more than %.0f million pixels", d->covered_limit / 1e6);
    what = text;
  } else if (d->segments > d->limits.segments) {
    std::snprintf(text, sizeof text, "has more than %llu path segments",
                  static_cast<unsigned long long>(d->limits.segments));
    what = text;
  } else if (d->glyphs > d->limits.glyphs) {
    std::snprintf(text, sizeof text, "shows more than %llu glyphs", static_cast<unsigned long long>(d->limits.glyphs));
    what = text;
  } else if (d->samples > d->limits.image_samples) {
    std::snprintf(text, sizeof text, "draws more than %.0f million image samples", d->limits.image_samples / 1e6);
    what = text;
  }
  if (!what) return;
  d->over = true;
  // With no budget the totals are still kept, but nothing is told to stop. The text lies in this
  // function's stack buffer, so the pointer is good only during the call.
  if (d->budget) d->budget->overrun(what);
}

// Adds the pixels of a bounding box, clipped to the page so that parts outside cost nothing.
// Overlaps are not merged: two objects over the same spot count twice, which is what makes this a
// measure of overdraw. The box must be in the same space as `page`, hence the callers apply the
// matrix first.
void cover(CountingDevice* d, fz_rect r) {
  r = fz_intersect_rect(r, d->page);
  if (fz_is_empty_rect(r) || !fz_is_valid_rect(r)) return;
  d->covered += double(r.x1 - r.x0) * double(r.y1 - r.y0) * d->pixel_area;
  check(d);
}

void count_segment(fz_context*, void* arg, float, float) { ++*static_cast<std::uint64_t*>(arg); }
void count_curve(fz_context*, void* arg, float, float, float, float, float, float) {
  ++*static_cast<std::uint64_t*>(arg);
}
void count_close(fz_context*, void* arg) { ++*static_cast<std::uint64_t*>(arg); }

void path_cost(fz_context* ctx, CountingDevice* d, const fz_path* path, const fz_stroke_state* stroke, fz_matrix ctm) {
  // The null entries are the optional callbacks. MuPDF then breaks those shapes down into the four
  // basic ones, so a rectangle counts as 5: a move, three lines and a close.
  static const fz_path_walker walker = {count_segment, count_segment, count_curve, count_close,
                                        nullptr,       nullptr,       nullptr,     nullptr};
  fz_walk_path(ctx, path, &walker, &d->segments);
  // The stroke widens the bounds by its line width; null means a fill.
  cover(d, fz_bound_path(ctx, path, stroke, ctm));
}

void text_cost(fz_context* ctx, CountingDevice* d, const fz_text* text, const fz_stroke_state* stroke, fz_matrix ctm) {
  // Counts the items of each span, with a negative length taken as 0.
  for (const fz_text_span* s = text->head; s; s = s->next) d->glyphs += std::uint64_t(std::max(s->len, 0));
  cover(d, fz_bound_text(ctx, text, stroke, ctm));
}

void image_cost(CountingDevice* d, fz_image* img, fz_matrix ctm) {
  // Counts the image's full size, however small it is drawn, and again for each use. A 20000 by
  // 20000 image adds 400 million samples, so with the default limit of 4 billion ten draws pass
  // and the eleventh is over.
  d->samples += double(std::max(img->w, 0)) * double(std::max(img->h, 0));
  // An image fills the unit square, so the transformed square is its box on the page.
  cover(d, fz_transform_rect(fz_unit_rect, ctm));
}

// The handlers run inside MuPDF's own calls and use its functions directly, without mu::call, so
// that an error travels on as a MuPDF error. That jumps over C++ frames, so no handler should hold
// an object that needs its destructor.
void c_fill_path(fz_context* ctx, fz_device* dev, const fz_path* path, int even_odd, fz_matrix ctm, fz_colorspace* cs,
                 const float* color, float alpha, fz_color_params cp) {
  path_cost(ctx, self(dev), path, nullptr, ctm);
  fz_fill_path(ctx, target_of(dev), path, even_odd, ctm, cs, color, alpha, cp);
}
void c_stroke_path(fz_context* ctx, fz_device* dev, const fz_path* path, const fz_stroke_state* stroke, fz_matrix ctm,
                   fz_colorspace* cs, const float* color, float alpha, fz_color_params cp) {
  path_cost(ctx, self(dev), path, stroke, ctm);
  fz_stroke_path(ctx, target_of(dev), path, stroke, ctm, cs, color, alpha, cp);
}
// Clips are charged like fills, as they too cover pixels even though they paint nothing.
void c_clip_path(fz_context* ctx, fz_device* dev, const fz_path* path, int even_odd, fz_matrix ctm, fz_rect scissor) {
  path_cost(ctx, self(dev), path, nullptr, ctm);
  fz_clip_path(ctx, target_of(dev), path, even_odd, ctm, scissor);
}
void c_clip_stroke_path(fz_context* ctx, fz_device* dev, const fz_path* path, const fz_stroke_state* stroke,
                        fz_matrix ctm, fz_rect scissor) {
  path_cost(ctx, self(dev), path, stroke, ctm);
  fz_clip_stroke_path(ctx, target_of(dev), path, stroke, ctm, scissor);
}
void c_fill_text(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm, fz_colorspace* cs,
                 const float* color, float alpha, fz_color_params cp) {
  text_cost(ctx, self(dev), text, nullptr, ctm);
  fz_fill_text(ctx, target_of(dev), text, ctm, cs, color, alpha, cp);
}
void c_stroke_text(fz_context* ctx, fz_device* dev, const fz_text* text, const fz_stroke_state* stroke, fz_matrix ctm,
                   fz_colorspace* cs, const float* color, float alpha, fz_color_params cp) {
  text_cost(ctx, self(dev), text, stroke, ctm);
  fz_stroke_text(ctx, target_of(dev), text, stroke, ctm, cs, color, alpha, cp);
}
void c_clip_text(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm, fz_rect scissor) {
  text_cost(ctx, self(dev), text, nullptr, ctm);
  fz_clip_text(ctx, target_of(dev), text, ctm, scissor);
}
void c_clip_stroke_text(fz_context* ctx, fz_device* dev, const fz_text* text, const fz_stroke_state* stroke,
                        fz_matrix ctm, fz_rect scissor) {
  text_cost(ctx, self(dev), text, stroke, ctm);
  fz_clip_stroke_text(ctx, target_of(dev), text, stroke, ctm, scissor);
}
// Invisible text covers no pixels but its glyphs count, so the check is called here directly
// instead of through cover().
void c_ignore_text(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm) {
  for (const fz_text_span* s = text->head; s; s = s->next) self(dev)->glyphs += std::uint64_t(std::max(s->len, 0));
  check(self(dev));
  fz_ignore_text(ctx, target_of(dev), text, ctm);
}
void c_fill_shade(fz_context* ctx, fz_device* dev, fz_shade* shade, fz_matrix ctm, float alpha, fz_color_params cp) {
  cover(self(dev), fz_bound_shade(ctx, shade, ctm));
  fz_fill_shade(ctx, target_of(dev), shade, ctm, alpha, cp);
}
void c_fill_image(fz_context* ctx, fz_device* dev, fz_image* img, fz_matrix ctm, float alpha, fz_color_params cp) {
  image_cost(self(dev), img, ctm);
  fz_fill_image(ctx, target_of(dev), img, ctm, alpha, cp);
}
void c_fill_image_mask(fz_context* ctx, fz_device* dev, fz_image* img, fz_matrix ctm, fz_colorspace* cs,
                       const float* color, float alpha, fz_color_params cp) {
  image_cost(self(dev), img, ctm);
  fz_fill_image_mask(ctx, target_of(dev), img, ctm, cs, color, alpha, cp);
}
void c_clip_image_mask(fz_context* ctx, fz_device* dev, fz_image* img, fz_matrix ctm, fz_rect scissor) {
  image_cost(self(dev), img, ctm);
  fz_clip_image_mask(ctx, target_of(dev), img, ctm, scissor);
}
// Closing calls carry no cost, but must be forwarded to keep the target's clip, mask, group and
// tile nesting balanced.
void c_pop_clip(fz_context* ctx, fz_device* dev) { fz_pop_clip(ctx, target_of(dev)); }
void c_begin_mask(fz_context* ctx, fz_device* dev, fz_rect area, int luminosity, fz_colorspace* cs, const float* bc,
                  fz_color_params cp) {
  // Charged for the whole area at the start; what is drawn inside is counted on top as it passes
  // through.
  cover(self(dev), area);
  fz_begin_mask(ctx, target_of(dev), area, luminosity, cs, bc, cp);
}
void c_end_mask(fz_context* ctx, fz_device* dev) { fz_end_mask(ctx, target_of(dev)); }
void c_begin_group(fz_context* ctx, fz_device* dev, fz_rect area, fz_colorspace* cs, int isolated, int knockout,
                   int blendmode, float alpha) {
  cover(self(dev), area);
  fz_begin_group(ctx, target_of(dev), area, cs, isolated, knockout, blendmode, alpha);
}
void c_end_group(fz_context* ctx, fz_device* dev) { fz_end_group(ctx, target_of(dev)); }
int c_begin_tile(fz_context* ctx, fz_device* dev, fz_rect area, fz_rect view, float xstep, float ystep, fz_matrix ctm,
                 int id) {
  // Charges one cell of the pattern, not its repeats across `view`.
  cover(self(dev), fz_transform_rect(area, ctm));
  // The result has to go back to MuPDF unchanged: it tells the caller whether the target already
  // holds this tile and its content can be skipped.
  return fz_begin_tile_id(ctx, target_of(dev), area, view, xstep, ystep, ctm, id);
}
void c_end_tile(fz_context* ctx, fz_device* dev) { fz_end_tile(ctx, target_of(dev)); }
void c_render_flags(fz_context* ctx, fz_device* dev, int set, int clear) {
  fz_render_flags(ctx, target_of(dev), set, clear);
}
void c_set_default_colorspaces(fz_context* ctx, fz_device* dev, fz_default_colorspaces* cs) {
  fz_set_default_colorspaces(ctx, target_of(dev), cs);
}
void c_begin_layer(fz_context* ctx, fz_device* dev, const char* name) { fz_begin_layer(ctx, target_of(dev), name); }
void c_end_layer(fz_context* ctx, fz_device* dev) { fz_end_layer(ctx, target_of(dev)); }

}  // namespace

fz_device* new_counting_device(fz_context* ctx, fz_device* target, fz_rect page, float scale,
                               const ContentLimits& limits, RenderBudget* budget) {
  // The picture's size in pixels, at least 1 so that an empty page box cannot give a limit of zero
  // or less.
  const double picture = std::max(1.0, double(page.x1 - page.x0) * double(page.y1 - page.y0) * double(scale) * scale);
  return mu::call(ctx, [&] {
    // MuPDF allocates the struct zeroed and runs no C++ constructor, so the member initialisers do
    // not apply. The totals start at 0 from that, and a field that needs another value has to be
    // set below.
    auto* d = fz_new_derived_device(ctx, CountingDevice);
    // MuPDF skips a call whose handler is null, so a kind of call missing from this list does not
    // reach the target. No close handler is set either: closing this device leaves the target open
    // for its owner to close.
    d->super.fill_path = c_fill_path;
    d->super.stroke_path = c_stroke_path;
    d->super.clip_path = c_clip_path;
    d->super.clip_stroke_path = c_clip_stroke_path;
    d->super.fill_text = c_fill_text;
    d->super.stroke_text = c_stroke_text;
    d->super.clip_text = c_clip_text;
    d->super.clip_stroke_text = c_clip_stroke_text;
    d->super.ignore_text = c_ignore_text;
    d->super.fill_shade = c_fill_shade;
    d->super.fill_image = c_fill_image;
    d->super.fill_image_mask = c_fill_image_mask;
    d->super.clip_image_mask = c_clip_image_mask;
    d->super.pop_clip = c_pop_clip;
    d->super.begin_mask = c_begin_mask;
    d->super.end_mask = c_end_mask;
    d->super.begin_group = c_begin_group;
    d->super.end_group = c_end_group;
    d->super.begin_tile = c_begin_tile;
    d->super.end_tile = c_end_tile;
    d->super.render_flags = c_render_flags;
    d->super.set_default_colorspaces = c_set_default_colorspaces;
    d->super.begin_layer = c_begin_layer;
    d->super.end_layer = c_end_layer;
    d->target = target;
    d->page = page;
    d->pixel_area = double(scale) * scale;
    // A 612 by 792 page at scale 2 is 1,938,816 pixels, and 256 times that gives about 496
    // million. At scale 0.25 it is 30,294 pixels and about 7.8 million, so the floor of 32 million
    // applies instead.
    d->covered_limit = std::max(limits.covered_floor, limits.overdraw * picture);
    d->limits = limits;
    d->budget = budget;
    return &d->super;
  });
}

}  // namespace qv::engine
