#include "engine/page_colours.h"

namespace qv::engine {

namespace {

// Clears `grey` at the first colour, image, shading, mask or group that is
// not in DeviceGray or that blends channels together.
struct GreyDevice {
  fz_device super;
  bool grey = true;
};

bool in_grey(fz_context* ctx, fz_colorspace* cs) { return cs && fz_colorspace_type(ctx, cs) == FZ_COLORSPACE_GRAY; }

// A colour that converts to grey exactly: any in DeviceGray, and black or
// white in DeviceRGB (as office suites give their text).
bool grey_colour(fz_context* ctx, fz_colorspace* cs, const float* c) {
  if (in_grey(ctx, cs)) return true;
  if (cs != fz_device_rgb(ctx)) return false;
  return (c[0] == 0 && c[1] == 0 && c[2] == 0) || (c[0] == 1 && c[1] == 1 && c[2] == 1);
}

void mark(fz_device* dev, bool grey) {
  if (!grey) reinterpret_cast<GreyDevice*>(dev)->grey = false;
}

void grey_fill_path(fz_context* ctx, fz_device* dev, const fz_path*, int, fz_matrix, fz_colorspace* cs, const float* c,
                    float, fz_color_params) {
  mark(dev, grey_colour(ctx, cs, c));
}
void grey_stroke_path(fz_context* ctx, fz_device* dev, const fz_path*, const fz_stroke_state*, fz_matrix,
                      fz_colorspace* cs, const float* c, float, fz_color_params) {
  mark(dev, grey_colour(ctx, cs, c));
}
void grey_fill_text(fz_context* ctx, fz_device* dev, const fz_text*, fz_matrix, fz_colorspace* cs, const float* c,
                    float, fz_color_params) {
  mark(dev, grey_colour(ctx, cs, c));
}
void grey_stroke_text(fz_context* ctx, fz_device* dev, const fz_text*, const fz_stroke_state*, fz_matrix,
                      fz_colorspace* cs, const float* c, float, fz_color_params) {
  mark(dev, grey_colour(ctx, cs, c));
}
// Shadings are sampled through their functions: left to the colour drawing.
void grey_fill_shade(fz_context*, fz_device* dev, fz_shade*, fz_matrix, float, fz_color_params) { mark(dev, false); }
void grey_fill_image(fz_context* ctx, fz_device* dev, fz_image* image, fz_matrix, float, fz_color_params) {
  mark(dev, in_grey(ctx, image->colorspace));
}
void grey_fill_image_mask(fz_context* ctx, fz_device* dev, fz_image*, fz_matrix, fz_colorspace* cs, const float* c,
                          float, fz_color_params) {
  mark(dev, grey_colour(ctx, cs, c));
}
void grey_begin_mask(fz_context* ctx, fz_device* dev, fz_rect, int, fz_colorspace* cs, const float*, fz_color_params) {
  mark(dev, !cs || in_grey(ctx, cs));
}
void grey_begin_group(fz_context* ctx, fz_device* dev, fz_rect, fz_colorspace* cs, int, int, int blendmode, float) {
  mark(dev, (!cs || in_grey(ctx, cs)) && (blendmode & FZ_BLEND_MODEMASK) < FZ_BLEND_HUE);
}

bool drawn_grey(fz_context* ctx, fz_display_list* list) {
  try {
    mu::Device dev(ctx, mu::call(ctx, [&] {
      auto* d = fz_new_derived_device(ctx, GreyDevice);
      d->grey = true;
      d->super.fill_path = grey_fill_path;
      d->super.stroke_path = grey_stroke_path;
      d->super.fill_text = grey_fill_text;
      d->super.stroke_text = grey_stroke_text;
      d->super.fill_shade = grey_fill_shade;
      d->super.fill_image = grey_fill_image;
      d->super.fill_image_mask = grey_fill_image_mask;
      d->super.begin_mask = grey_begin_mask;
      d->super.begin_group = grey_begin_group;
      return &d->super;
    }));
    fz_device* d = dev.get();
    mu::call(ctx, [&] {
      fz_run_display_list(ctx, list, d, fz_identity, fz_infinite_rect, nullptr);
      fz_close_device(ctx, d);
    });
    return reinterpret_cast<GreyDevice*>(d)->grey;
  } catch (const mu::Error&) {
    return false;
  }
}

// MuPDF's test device over the list: colour in fills, text and image
// colour spaces.
bool may_be_grey(fz_context* ctx, fz_display_list* list) {
  int is_colour = 0;
  try {
    mu::Device test(ctx, mu::call(ctx, [&] { return fz_new_test_device(ctx, &is_colour, 0.0f, 0, nullptr); }));
    fz_device* d = test.get();
    mu::call(ctx, [&] {
      fz_run_display_list(ctx, list, d, fz_identity, fz_infinite_rect, nullptr);
      fz_close_device(ctx, d);
    });
  } catch (const mu::Error&) {
    // The device stops the run once it sees colour.
  }
  return !is_colour;
}

}  // namespace

PageColours page_colours(fz_context* ctx, fz_display_list* list) {
  if (drawn_grey(ctx, list)) return PageColours::Grey;
  return may_be_grey(ctx, list) ? PageColours::MaybeGrey : PageColours::Colour;
}

}  // namespace qv::engine
