/*
 * Finds rows where a page can be split into horizontal bands, and trims filled text while one band
 * is drawn. band_ends replays a display list through a RowDevice, which paints nothing: its
 * callbacks keep a stack of clip bounds and turn each object that a cut could alter into a span of
 * rows. When the replay ends without failure, plan turns those spans into band ends. Separately,
 * new_band_device wraps a drawing device, forwarding its callbacks to the target and leaving out
 * filled glyphs that cannot reach the band. Both devices derive from fz_device in C fashion, so
 * their callbacks recover their state by a cast.
 */
#include "engine/page_bands.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace qv::engine {

namespace {

// Device pixels around an object that a cut keeps clear of (anti-aliased
// edges, rounding of bounds, thin lines widened to a pixel).
constexpr int kMargin = 3;
// Glyphs up to this many pixels come from the glyph cache (MuPDF's limit is
// 256); larger ones are drawn as paths.
constexpr float kCachedGlyph = 192;

// A device that notes the rows of every object a cut would change, within
// the clips around it. It never throws: running out of memory marks it
// failed, and the page is then one band.
struct RowDevice {
  // Must stay the first member: rows_of casts the fz_device pointer that MuPDF passes to each
  // callback back to the whole struct.
  fz_device super;
  // The vectors live in band_ends and are only pointed to, because MuPDF allocates and frees this
  // struct without running C++ constructors or destructors.
  std::vector<fz_rect>* clips;
  std::vector<std::pair<int, int>>* spans;  // first and last row, margins in
  // How many tiles are open at this moment; a count rather than a flag, so that the end of an
  // inner tile does not end the outer one.
  int tiles;
  bool failed;
};

RowDevice* rows_of(fz_device* dev) { return reinterpret_cast<RowDevice*>(dev); }

// With no clip open the infinite rectangle stands in, so intersecting with it leaves an object's
// bounds as they are.
fz_rect top_clip(RowDevice* d) { return d->clips->empty() ? fz_infinite_rect : d->clips->back(); }

void keep_clear(RowDevice* d, fz_rect r) {
  if (d->tiles > 0) return;  // the tile as a whole is kept clear
  r = fz_intersect_rect(r, top_clip(d));
  // An object wholly clipped away paints no row, so it must not block a cut.
  if (fz_is_empty_rect(r)) return;
  // A top edge far above the page or a bottom edge far below it is pulled in to a million rows,
  // because converting an infinite or huge float to int is undefined. No precision is lost that
  // matters, as plan limits spans to the page.
  if (!std::isfinite(r.y0) || r.y0 < -1e6f) r.y0 = -1e6f;
  if (!std::isfinite(r.y1) || r.y1 > 1e6f) r.y1 = 1e6f;
  try {
    // Rounds outwards before adding the margin. Bounds from 10.4 to 20.2 become rows 7 to 24,
    // which blocks the cuts before rows 8 to 24 and leaves those before rows 7 and 25 free.
    d->spans->push_back({int(std::floor(r.y0)) - kMargin, int(std::ceil(r.y1)) + kMargin});
  } catch (...) {
    // The exception has to end here, since the callers are MuPDF's C frames. The lost span would
    // let a cut run through an object, hence the flag that makes band_ends discard the plan.
    d->failed = true;
  }
}

void push_clip(RowDevice* d, fz_rect r) {
  try {
    // Each entry is already the intersection of all clips outside it, so the top alone describes
    // what is visible and pop_clip restores the outer clip by dropping one entry.
    d->clips->push_back(fz_intersect_rect(r, top_clip(d)));
  } catch (...) {
    d->failed = true;
  }
}

// Whether every segment is a horizontal or vertical line once transformed:
// such edges are cut at a band's edge without moving.
struct AxisWalk {
  fz_matrix ctm;
  // Both are in device space: `at` is the end of the last segment, and `start` is where the
  // current subpath began, which walk_close returns to.
  fz_point at, start;
  bool straight = true;
};

// The comparison is exact. A line that rounding tilts by the smallest amount counts as slanted,
// which costs a possible cut but does not permit a wrong one.
bool aligned(fz_point a, fz_point b) { return a.x == b.x || a.y == b.y; }

void walk_move(fz_context*, void* arg, float x, float y) {
  auto* w = static_cast<AxisWalk*>(arg);
  w->at = w->start = fz_transform_point_xy(x, y, w->ctm);
}
void walk_line(fz_context*, void* arg, float x, float y) {
  auto* w = static_cast<AxisWalk*>(arg);
  fz_point p = fz_transform_point_xy(x, y, w->ctm);
  if (!aligned(w->at, p)) w->straight = false;
  w->at = p;
}
void walk_curve(fz_context*, void* arg, float, float, float, float, float x3, float y3) {
  auto* w = static_cast<AxisWalk*>(arg);
  // Curves are rejected without looking at their control points, so even a curve that happens to
  // be flat keeps its rows clear.
  w->straight = false;
  w->at = fz_transform_point_xy(x3, y3, w->ctm);
}
void walk_close(fz_context*, void* arg) {
  auto* w = static_cast<AxisWalk*>(arg);
  if (!aligned(w->at, w->start)) w->straight = false;
  w->at = w->start;
}

bool axis_aligned(fz_context* ctx, const fz_path* path, fz_matrix ctm) {
  // The null entries are optional in MuPDF, which then expresses those segments through the first
  // four callbacks: a rectangle arrives as a move, lines and a close, and so passes the test when
  // the matrix keeps it upright.
  static const fz_path_walker walker = {walk_move, walk_line, walk_curve, walk_close,
                                        nullptr,   nullptr,   nullptr,    nullptr};
  AxisWalk w;
  w.ctm = ctm;
  fz_walk_path(ctx, path, &walker, &w);
  return w.straight;
}

// A stroke whose outline stays axis-aligned: no dashes, square ends, mitred
// right angles.
bool square_stroke(const fz_stroke_state* s) {
  auto square_cap = [](fz_linecap c) { return c == FZ_LINECAP_BUTT || c == FZ_LINECAP_SQUARE; };
  // A right-angled mitre is about 1.414 times as long as the line is wide, so a limit of 1.5 keeps
  // square corners pointed; below that ratio they would be bevelled, which adds a slanted edge.
  return s->dash_len == 0 && square_cap(s->start_cap) && square_cap(s->end_cap) &&
         (s->linejoin == FZ_LINEJOIN_MITER || s->linejoin == FZ_LINEJOIN_MITER_XPS) && s->miterlimit >= 1.5f;
}

// Text whose glyphs all come from the glyph cache.
bool cached_glyphs(fz_context* ctx, const fz_text* text, fz_matrix ctm) {
  for (const fz_text_span* span = text->head; span; span = span->next) {
    // Type 3 glyphs are small content streams that may draw anything, so they are treated as
    // uncached whatever their size.
    if (fz_font_t3_procs(ctx, span->font)) return false;
    // The largest scale of the combined matrix serves as the glyph size in pixels: size 12 text
    // under a scale of 10 gives 120 and passes, while under a scale of 20 it gives 240 and its
    // rows are kept clear.
    if (fz_matrix_max_expansion(fz_concat(span->trm, ctm)) > kCachedGlyph) return false;
  }
  return true;
}

void fill_path(fz_context* ctx, fz_device* dev, const fz_path* path, int, fz_matrix ctm, fz_colorspace*,
               const float*, float, fz_color_params) {
  if (!axis_aligned(ctx, path, ctm)) keep_clear(rows_of(dev), fz_bound_path(ctx, path, nullptr, ctm));
}

void stroke_path(fz_context* ctx, fz_device* dev, const fz_path* path, const fz_stroke_state* stroke,
                 fz_matrix ctm, fz_colorspace*, const float*, float, fz_color_params) {
  if (!square_stroke(stroke) || !axis_aligned(ctx, path, ctm))
    keep_clear(rows_of(dev), fz_bound_path(ctx, path, stroke, ctm));
}

void clip_path(fz_context* ctx, fz_device* dev, const fz_path* path, int, fz_matrix ctm, fz_rect) {
  fz_rect r = fz_bound_path(ctx, path, nullptr, ctm);
  if (!axis_aligned(ctx, path, ctm)) keep_clear(rows_of(dev), r);
  // Pushed even when the clip's edges may be cut, because a pop_clip will follow and must find
  // this entry.
  push_clip(rows_of(dev), r);
}

void clip_stroke_path(fz_context* ctx, fz_device* dev, const fz_path* path, const fz_stroke_state* stroke,
                      fz_matrix ctm, fz_rect) {
  fz_rect r = fz_bound_path(ctx, path, stroke, ctm);
  // Unlike stroke_path, there is no exemption for square strokes here: the outline's rows are kept
  // clear in every case.
  keep_clear(rows_of(dev), r);
  push_clip(rows_of(dev), r);
}

void fill_text(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm, fz_colorspace*,
               const float*, float, fz_color_params) {
  if (!cached_glyphs(ctx, text, ctm)) keep_clear(rows_of(dev), fz_bound_text(ctx, text, nullptr, ctm));
}

void stroke_text(fz_context* ctx, fz_device* dev, const fz_text* text, const fz_stroke_state* stroke,
                 fz_matrix ctm, fz_colorspace*, const float*, float, fz_color_params) {
  keep_clear(rows_of(dev), fz_bound_text(ctx, text, stroke, ctm));
}

void clip_text(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm, fz_rect) {
  fz_rect r = fz_bound_text(ctx, text, nullptr, ctm);
  if (!cached_glyphs(ctx, text, ctm)) keep_clear(rows_of(dev), r);
  push_clip(rows_of(dev), r);
}

void clip_stroke_text(fz_context* ctx, fz_device* dev, const fz_text* text, const fz_stroke_state* stroke,
                      fz_matrix ctm, fz_rect) {
  fz_rect r = fz_bound_text(ctx, text, stroke, ctm);
  keep_clear(rows_of(dev), r);
  push_clip(rows_of(dev), r);
}

void fill_shade(fz_context* ctx, fz_device* dev, fz_shade* shade, fz_matrix ctm, float, fz_color_params) {
  keep_clear(rows_of(dev), fz_bound_shade(ctx, shade, ctm));
}

void fill_image(fz_context*, fz_device* dev, fz_image*, fz_matrix ctm, float, fz_color_params) {
  // MuPDF places an image by mapping the unit square through the matrix. No exemption is made for
  // upright images, so one that covers the full page height blocks every cut and leaves a single
  // band.
  keep_clear(rows_of(dev), fz_transform_rect(fz_unit_rect, ctm));
}

void fill_image_mask(fz_context*, fz_device* dev, fz_image*, fz_matrix ctm, fz_colorspace*, const float*, float,
                     fz_color_params) {
  keep_clear(rows_of(dev), fz_transform_rect(fz_unit_rect, ctm));
}

void clip_image_mask(fz_context*, fz_device* dev, fz_image*, fz_matrix ctm, fz_rect) {
  fz_rect r = fz_transform_rect(fz_unit_rect, ctm);
  keep_clear(rows_of(dev), r);
  push_clip(rows_of(dev), r);
}

void pop_clip(fz_context*, fz_device* dev) {
  RowDevice* d = rows_of(dev);
  if (!d->clips->empty()) d->clips->pop_back();
}

// A mask stays on the clip stack until its pop_clip.
void begin_mask(fz_context*, fz_device* dev, fz_rect area, int, fz_colorspace*, const float*, fz_color_params) {
  // One entry serves both the mask's own content and what is later drawn through it, so no
  // end_mask callback is installed to pop it early.
  push_clip(rows_of(dev), area);
}

void begin_group(fz_context*, fz_device* dev, fz_rect area, fz_colorspace*, int, int knockout, int, float) {
  // A plain group only narrows what its content can touch, while a knockout group must fall in one
  // band as a whole. This precedes the push, so the area is measured against the clips around the
  // group.
  if (knockout) keep_clear(rows_of(dev), area);
  push_clip(rows_of(dev), area);
}

void end_group(fz_context* ctx, fz_device* dev) { pop_clip(ctx, dev); }

int begin_tile(fz_context*, fz_device* dev, fz_rect area, fz_rect, float, float, fz_matrix, int) {
  RowDevice* d = rows_of(dev);
  keep_clear(d, area);
  // Raised only after the area is noted, since keep_clear returns at once while the count is above
  // zero.
  ++d->tiles;
  // Zero tells the display list that no cached copy of the tile exists, so it plays the tile's
  // content through this device.
  return 0;
}

void end_tile(fz_context*, fz_device* dev) { --rows_of(dev)->tiles; }

// Where each band ends: about band_rows rows, moved to the nearest row no
// object crosses (shorter first, then longer).
std::vector<int> plan(const std::vector<std::pair<int, int>>& spans, int height, int band_rows) {
  // blocked[c] > 0: some object covers both row c - 1 and row c.
  std::vector<int> blocked(std::size_t(height) + 2, 0);
  for (auto [first, last] : spans) {
    first = std::max(first, 0);
    last = std::min(last, height - 1);
    // A span of one row, or one wholly above or below the page, has no boundary inside it to
    // block.
    if (first >= last) continue;
    // Marks only where blocking starts and stops; the running sum below fills in between. Rows 3
    // to 6 add 1 at index 4 and take 1 at index 7, so cuts 4, 5 and 6 are blocked while 3 and 7
    // stay free.
    ++blocked[std::size_t(first) + 1];
    --blocked[std::size_t(last) + 1];
  }
  for (int c = 1; c <= height; ++c) blocked[std::size_t(c)] += blocked[std::size_t(c) - 1];
  std::vector<int> ends;
  for (int y0 = 0; y0 < height;) {
    int want = y0 + band_rows;
    int end = height;
    if (want < height) {
      end = -1;
      // With band_rows 256 and y0 at 0 this tries 256 down to 129, then the next loop tries 257
      // upwards. Stopping above half a band avoids slivers and, for a positive band_rows,
      // guarantees that each band advances.
      for (int c = want; c > y0 + band_rows / 2 && end < 0; --c)
        if (!blocked[std::size_t(c)]) end = c;
      for (int c = want + 1; c < height && end < 0; ++c)
        if (!blocked[std::size_t(c)]) end = c;
      // No free row is left before the bottom, so the last band takes all that remains, however
      // tall.
      if (end < 0) end = height;
    }
    ends.push_back(end);
    y0 = end;
  }
  return ends;
}

// Passes everything on to the target, filled text only near the band.
struct BandDevice {
  fz_device super;
  fz_device* target;
  fz_matrix ctm;
  float top, bottom;
};

fz_device* target_of(fz_device* dev) { return reinterpret_cast<BandDevice*>(dev)->target; }

// Whether a glyph of the span, its origin at device row y, may reach the band.
struct GlyphReach {
  bool all;          // the font's box is unknown: every glyph may
  float above, below;  // the font's box around a glyph's origin, in rows
};

// Vertical text and Type 3 fonts (whose boxes are often wrong) reach
// everywhere; other glyphs reach their font's box.
GlyphReach reach_of(fz_context* ctx, const fz_text_span* span, fz_matrix ctm) {
  if (span->wmode || fz_font_t3_procs(ctx, span->font)) return {true, 0, 0};
  fz_rect box = fz_font_bbox(ctx, span->font);
  fz_matrix m = fz_concat(span->trm, ctm);
  // Drops the translation so that the transformed box is relative to a glyph's origin; each
  // glyph's own position is added by the caller.
  m.e = m.f = 0;
  fz_rect r = fz_transform_rect(box, m);
  if (fz_is_empty_rect(box) || fz_is_infinite_rect(box) || !std::isfinite(r.y0) || !std::isfinite(r.y1))
    return {true, 0, 0};
  // Rows grow downwards, so `above` is normally negative. A box spanning -9 to 2 rows gives -12
  // and 5: for a band starting at row 100, a glyph with its origin at row 98 reaches 103 and is
  // drawn, while one at 95 reaches only 100 and is left out.
  return {false, r.y0 - float(kMargin), r.y1 + float(kMargin)};
}

void band_fill_text(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm, fz_colorspace* cs,
                    const float* color, float alpha, fz_color_params cp) {
  auto* d = reinterpret_cast<BandDevice*>(dev);
  // The band's rows are counted after both matrices, so this product is used for the test alone;
  // the target still receives ctm as it came.
  const fz_matrix m = fz_concat(ctm, d->ctm);
  // The glyphs that may reach the band, by span and index (no MuPDF call
  // here, so nothing to unwind).
  thread_local std::vector<std::pair<const fz_text_span*, int>> near_glyphs;
  // The list is per thread, not a plain local, so an error jumping out of the drawing below skips
  // no destructor, and its capacity serves the next call. What the last call left must go first.
  near_glyphs.clear();
  std::size_t total = 0;
  try {
    for (const fz_text_span* span = text->head; span; span = span->next) {
      GlyphReach g = reach_of(ctx, span, m);
      total += std::size_t(span->len);
      for (int i = 0; i < span->len; ++i) {
        float y = span->items[i].x * m.b + span->items[i].y * m.d + m.f;
        if (g.all || (y + g.below > d->top && y + g.above < d->bottom)) near_glyphs.push_back({span, i});
      }
    }
  } catch (...) {
    // Out of memory: every glyph is drawn.
    near_glyphs.clear();
    total = 1;
    near_glyphs.push_back({nullptr, 0});
  }
  if (near_glyphs.empty()) return;
  // Most text lies wholly in the band or out of it.
  if (near_glyphs.size() == total || !near_glyphs.front().first) {
    // The original text is passed on without building a copy: 40 near glyphs out of 40 take this
    // path, 7 out of 40 do not.
    fz_fill_text(ctx, d->target, text, ctm, cs, color, alpha, cp);
    return;
  }
  // Created before fz_try, so a failure here leaves nothing to drop and the pointer does not
  // change inside the try block.
  fz_text* near = fz_new_text(ctx);
  fz_try(ctx) {
    for (const auto& [span, i] : near_glyphs) {
      const fz_text_item& it = span->items[i];
      fz_matrix trm = span->trm;
      // The span's matrix holds the size and slant its glyphs share; the position is stored per
      // item and has to be put in for each one.
      trm.e = it.x;
      trm.f = it.y;
      fz_show_glyph(ctx, near, span->font, trm, it.gid, it.ucs, span->wmode, span->bidi_level,
                    fz_bidi_direction(span->markup_dir), fz_text_language(span->language));
    }
    fz_fill_text(ctx, d->target, near, ctm, cs, color, alpha, cp);
  }
  fz_always(ctx) { fz_drop_text(ctx, near); }
  // The caller is MuPDF itself, so the error continues as a MuPDF error after the temporary text
  // is dropped.
  fz_catch(ctx) { fz_rethrow(ctx); }
}

void band_fill_path(fz_context* ctx, fz_device* dev, const fz_path* path, int even_odd, fz_matrix ctm,
                    fz_colorspace* cs, const float* color, float alpha, fz_color_params cp) {
  fz_fill_path(ctx, target_of(dev), path, even_odd, ctm, cs, color, alpha, cp);
}
void band_stroke_path(fz_context* ctx, fz_device* dev, const fz_path* path, const fz_stroke_state* stroke,
                      fz_matrix ctm, fz_colorspace* cs, const float* color, float alpha, fz_color_params cp) {
  fz_stroke_path(ctx, target_of(dev), path, stroke, ctm, cs, color, alpha, cp);
}
void band_clip_path(fz_context* ctx, fz_device* dev, const fz_path* path, int even_odd, fz_matrix ctm,
                    fz_rect scissor) {
  fz_clip_path(ctx, target_of(dev), path, even_odd, ctm, scissor);
}
void band_clip_stroke_path(fz_context* ctx, fz_device* dev, const fz_path* path, const fz_stroke_state* stroke,
                           fz_matrix ctm, fz_rect scissor) {
  fz_clip_stroke_path(ctx, target_of(dev), path, stroke, ctm, scissor);
}
void band_stroke_text(fz_context* ctx, fz_device* dev, const fz_text* text, const fz_stroke_state* stroke,
                      fz_matrix ctm, fz_colorspace* cs, const float* color, float alpha, fz_color_params cp) {
  fz_stroke_text(ctx, target_of(dev), text, stroke, ctm, cs, color, alpha, cp);
}
void band_clip_text(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm, fz_rect scissor) {
  // Clipping text is forwarded even when no glyph is near the band: a pop_clip follows, and the
  // target's clip stack would go out of step if it saw only that.
  fz_clip_text(ctx, target_of(dev), text, ctm, scissor);
}
void band_clip_stroke_text(fz_context* ctx, fz_device* dev, const fz_text* text, const fz_stroke_state* stroke,
                           fz_matrix ctm, fz_rect scissor) {
  fz_clip_stroke_text(ctx, target_of(dev), text, stroke, ctm, scissor);
}
void band_ignore_text(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm) {
  fz_ignore_text(ctx, target_of(dev), text, ctm);
}
void band_fill_shade(fz_context* ctx, fz_device* dev, fz_shade* shade, fz_matrix ctm, float alpha,
                     fz_color_params cp) {
  fz_fill_shade(ctx, target_of(dev), shade, ctm, alpha, cp);
}
void band_fill_image(fz_context* ctx, fz_device* dev, fz_image* img, fz_matrix ctm, float alpha,
                     fz_color_params cp) {
  fz_fill_image(ctx, target_of(dev), img, ctm, alpha, cp);
}
void band_fill_image_mask(fz_context* ctx, fz_device* dev, fz_image* img, fz_matrix ctm, fz_colorspace* cs,
                          const float* color, float alpha, fz_color_params cp) {
  fz_fill_image_mask(ctx, target_of(dev), img, ctm, cs, color, alpha, cp);
}
void band_clip_image_mask(fz_context* ctx, fz_device* dev, fz_image* img, fz_matrix ctm, fz_rect scissor) {
  fz_clip_image_mask(ctx, target_of(dev), img, ctm, scissor);
}
void band_pop_clip(fz_context* ctx, fz_device* dev) { fz_pop_clip(ctx, target_of(dev)); }
void band_begin_mask(fz_context* ctx, fz_device* dev, fz_rect area, int luminosity, fz_colorspace* cs,
                     const float* bc, fz_color_params cp) {
  fz_begin_mask(ctx, target_of(dev), area, luminosity, cs, bc, cp);
}
void band_end_mask(fz_context* ctx, fz_device* dev) { fz_end_mask(ctx, target_of(dev)); }
void band_begin_group(fz_context* ctx, fz_device* dev, fz_rect area, fz_colorspace* cs, int isolated, int knockout,
                      int blendmode, float alpha) {
  fz_begin_group(ctx, target_of(dev), area, cs, isolated, knockout, blendmode, alpha);
}
void band_end_group(fz_context* ctx, fz_device* dev) { fz_end_group(ctx, target_of(dev)); }
int band_begin_tile(fz_context* ctx, fz_device* dev, fz_rect area, fz_rect view, float xstep, float ystep,
                    fz_matrix ctm, int id) {
  // The target's answer must be returned, since a nonzero one means it holds the tile already and
  // the content need not be played again.
  return fz_begin_tile_id(ctx, target_of(dev), area, view, xstep, ystep, ctm, id);
}
void band_end_tile(fz_context* ctx, fz_device* dev) { fz_end_tile(ctx, target_of(dev)); }
void band_render_flags(fz_context* ctx, fz_device* dev, int set, int clear) {
  fz_render_flags(ctx, target_of(dev), set, clear);
}
void band_set_default_colorspaces(fz_context* ctx, fz_device* dev, fz_default_colorspaces* cs) {
  fz_set_default_colorspaces(ctx, target_of(dev), cs);
}
void band_begin_layer(fz_context* ctx, fz_device* dev, const char* name) {
  fz_begin_layer(ctx, target_of(dev), name);
}
void band_end_layer(fz_context* ctx, fz_device* dev) { fz_end_layer(ctx, target_of(dev)); }

}  // namespace

fz_device* new_band_device(fz_context* ctx, fz_device* target, fz_matrix ctm, int top, int bottom) {
  return mu::call(ctx, [&] {
    auto* d = fz_new_derived_device(ctx, BandDevice);
    d->super.fill_path = band_fill_path;
    d->super.stroke_path = band_stroke_path;
    d->super.clip_path = band_clip_path;
    d->super.clip_stroke_path = band_clip_stroke_path;
    d->super.fill_text = band_fill_text;
    d->super.stroke_text = band_stroke_text;
    d->super.clip_text = band_clip_text;
    d->super.clip_stroke_text = band_clip_stroke_text;
    d->super.ignore_text = band_ignore_text;
    d->super.fill_shade = band_fill_shade;
    d->super.fill_image = band_fill_image;
    d->super.fill_image_mask = band_fill_image_mask;
    d->super.clip_image_mask = band_clip_image_mask;
    d->super.pop_clip = band_pop_clip;
    d->super.begin_mask = band_begin_mask;
    d->super.end_mask = band_end_mask;
    d->super.begin_group = band_begin_group;
    d->super.end_group = band_end_group;
    d->super.begin_tile = band_begin_tile;
    d->super.end_tile = band_end_tile;
    d->super.render_flags = band_render_flags;
    d->super.set_default_colorspaces = band_set_default_colorspaces;
    d->super.begin_layer = band_begin_layer;
    d->super.end_layer = band_end_layer;
    // The target is borrowed. No close or drop callback is set, so closing or dropping this device
    // leaves the target alone, and the target must stay alive while this one is in use.
    d->target = target;
    d->ctm = ctm;
    d->top = float(top);
    d->bottom = float(bottom);
    return &d->super;
  });
}

std::vector<int> band_ends(fz_context* ctx, fz_display_list* list, fz_matrix ctm, int height, int band_rows) {
  // The answer for a page that is not cut, used for short pages and for each failure below.
  // Otherwise the ends rise strictly and the last is the page height, so bands follow on without
  // gaps.
  std::vector<int> whole{height};
  if (band_rows >= height) return whole;
  // Declared before the device so that they outlive it, as it holds plain pointers to them.
  std::vector<fz_rect> clips;
  std::vector<std::pair<int, int>> spans;
  try {
    mu::Device dev(ctx, mu::call(ctx, [&] {
                     auto* d = fz_new_derived_device(ctx, RowDevice);
                     // Callbacks not set here stay null and MuPDF skips them, so text marked as
                     // ignored, for instance, blocks no cut.
                     d->super.fill_path = fill_path;
                     d->super.stroke_path = stroke_path;
                     d->super.clip_path = clip_path;
                     d->super.clip_stroke_path = clip_stroke_path;
                     d->super.fill_text = fill_text;
                     d->super.stroke_text = stroke_text;
                     d->super.clip_text = clip_text;
                     d->super.clip_stroke_text = clip_stroke_text;
                     d->super.fill_shade = fill_shade;
                     d->super.fill_image = fill_image;
                     d->super.fill_image_mask = fill_image_mask;
                     d->super.clip_image_mask = clip_image_mask;
                     d->super.pop_clip = pop_clip;
                     d->super.begin_mask = begin_mask;
                     d->super.begin_group = begin_group;
                     d->super.end_group = end_group;
                     d->super.begin_tile = begin_tile;
                     d->super.end_tile = end_tile;
                     d->clips = nullptr;
                     d->spans = nullptr;
                     d->tiles = 0;
                     d->failed = false;
                     return &d->super;
                   }));
    RowDevice* rd = rows_of(dev.get());
    rd->clips = &clips;
    rd->spans = &spans;
    fz_device* d = dev.get();
    mu::call(ctx, [&] {
      // The matrix must put the page's first row at 0, because the noted rows are compared with 0
      // and height. The infinite scissor keeps the list from skipping objects.
      fz_run_display_list(ctx, list, d, ctm, fz_infinite_rect, nullptr);
      fz_close_device(ctx, d);
    });
    // Spans may be missing after a failure, and a plan made from them could cut through an object
    // that was not noted.
    if (rd->failed) return whole;
  } catch (const mu::Error&) {
    // An error partway through the replay leaves the spans incomplete too, so it costs the banding
    // but not the page.
    return whole;
  }
  return plan(spans, height, band_rows);
}

}  // namespace qv::engine
