#include "export/optimize.h"

#include "engine/crypt_scope.h"
#include "engine/file_flaws.h"
#include "engine/write_as_shown.h"
#include "engine/password.h"
#include "export/flatten.h"
#include "export/objstm_writer.h"
#include "engine/written_pdf.h"
#include "export/unshare.h"

#include "engine/mupdf.h"
#include "engine/page_tree.h"
#include "engine/render_budget.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <zlib.h>

namespace qv::exporter::optimize {

namespace {

// The most objects whose duplicates the writer looks for.
constexpr int kMaxMergedObjects = 10000;
// What finding the images of one page may spend.
constexpr engine::RenderLimits kScanLimits{std::chrono::milliseconds(3000), 20'000'000, std::size_t(1) << 30, "read"};
// The largest decoded stream deflated again.
constexpr std::size_t kMaxRecompressed = std::size_t(64) << 20;

// ---- resizing and encoding ----

struct Taps {
  int first = 0;
  std::vector<float> weights;
};

// Triangle-filter taps for one axis, the support widened by the reduction.
std::vector<Taps> axis_taps(int from, int to) {
  std::vector<Taps> taps(static_cast<std::size_t>(to));
  const double scale = double(from) / double(to);
  const double support = std::max(1.0, scale);
  for (int o = 0; o < to; ++o) {
    const double centre = (o + 0.5) * scale - 0.5;
    int lo = std::max(0, int(std::floor(centre - support)) + 1);
    int hi = std::min(from - 1, int(std::ceil(centre + support)) - 1);
    if (hi < lo) lo = hi = std::clamp(int(std::lround(centre)), 0, from - 1);
    Taps& t = taps[std::size_t(o)];
    t.first = lo;
    double sum = 0;
    for (int i = lo; i <= hi; ++i) {
      double w = std::max(0.0, 1.0 - std::fabs(i - centre) / support);
      t.weights.push_back(float(w));
      sum += w;
    }
    if (sum <= 0) {
      t.weights.assign(t.weights.size(), 0.f);
      t.weights[0] = 1.f;
    } else {
      for (float& w : t.weights) w = float(w / sum);
    }
  }
  return taps;
}

struct JpegSink {
  jpeg_error_mgr err;
  std::jmp_buf jump;
};

void jpeg_fail(j_common_ptr cinfo) {
  auto* sink = reinterpret_cast<JpegSink*>(cinfo->err);
  std::longjmp(sink->jump, 1);
}

// No C++ objects with destructors live in this frame: the error path jumps.
// False on failure or once `stop` is seen set (every 64 rows).
bool encode_into(const unsigned char* samples, int width, int height, int channels, int quality,
                 const std::atomic<bool>* stop, unsigned char** out, unsigned long* out_len) {
  jpeg_compress_struct cinfo;
  JpegSink sink;
  cinfo.err = jpeg_std_error(&sink.err);
  sink.err.error_exit = jpeg_fail;
  if (setjmp(sink.jump)) {
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, out, out_len);
  cinfo.image_width = JDIMENSION(width);
  cinfo.image_height = JDIMENSION(height);
  cinfo.input_components = channels;
  cinfo.in_color_space = channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  cinfo.optimize_coding = TRUE;
  jpeg_start_compress(&cinfo, TRUE);
  const std::size_t stride = std::size_t(width) * std::size_t(channels);
  while (cinfo.next_scanline < cinfo.image_height) {
    if (stop && cinfo.next_scanline % 64 == 0 && stop->load()) {
      jpeg_destroy_compress(&cinfo);
      return false;
    }
    JSAMPROW row = const_cast<JSAMPROW>(samples + stride * cinfo.next_scanline);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

// ---- where images are drawn ----

// Records, for every image drawn on a page, the widest it is shown (points).
struct ImageUseDevice {
  fz_device super;
  std::map<fz_image*, float>* widths;
};

void record_image(fz_context* ctx, fz_device* dev, fz_image* image, fz_matrix ctm, float, fz_color_params) {
  auto* d = reinterpret_cast<ImageUseDevice*>(dev);
  mu::guard(ctx, [&] {
    const float w = std::hypot(ctm.a, ctm.b);
    auto [it, fresh] = d->widths->try_emplace(image, w);
    if (fresh) fz_keep_image(ctx, image);
    else it->second = std::max(it->second, w);
  });
}

fz_device* new_image_use_device(fz_context* ctx, std::map<fz_image*, float>* widths) {
  auto* dev = fz_new_derived_device(ctx, ImageUseDevice);
  dev->super.fill_image = record_image;
  dev->widths = widths;
  return &dev->super;
}

// Widest shown width per image XObject number, over every page.
using ShownWidths = std::map<int, float>;

void scan_page(fz_context* ctx, pdf_document* doc, int index, ShownWidths& shown) {
  std::map<fz_image*, float> widths;
  mu::Page page(ctx, mu::call(ctx, [&] { return pdf_load_page(ctx, doc, index); }));
  try {
    mu::Device dev(ctx, mu::call(ctx, [&] { return new_image_use_device(ctx, &widths); }));
    // Within limits: images past the point where a page too large to read
    // was stopped keep their data.
    engine::RenderBudget budget(0, kScanLimits);
    fz_cookie* cookie = budget.cookie();
    try {
      mu::call(ctx, [&] {
        pdf_run_page(ctx, page.get(), dev.get(), fz_identity, cookie);
        fz_close_device(ctx, dev.get());
      });
    } catch (const mu::Error&) {
      if (budget.stopped().empty()) throw;
    }
    pdf_obj* xobjects = mu::call(ctx, [&] {
      return pdf_dict_get(ctx, pdf_page_resources(ctx, page.get()), PDF_NAME(XObject));
    });
    const int n = mu::call(ctx, [&] { return pdf_dict_len(ctx, xobjects); });
    for (int i = 0; i < n; ++i) {
      pdf_obj* ref = mu::call(ctx, [&] { return pdf_dict_get_val(ctx, xobjects, i); });
      const int num = mu::call(ctx, [&] { return pdf_to_num(ctx, ref); });
      const bool image = mu::call(ctx, [&] {
        return pdf_is_indirect(ctx, ref) && pdf_name_eq(ctx, pdf_dict_get(ctx, ref, PDF_NAME(Subtype)), PDF_NAME(Image));
      });
      if (!image || widths.empty()) continue;
      fz_image* loaded = nullptr;
      try {
        loaded = mu::call(ctx, [&] { return pdf_load_image(ctx, doc, ref); });
      } catch (const mu::Error&) {
        continue;  // an image that cannot be read is left as it is
      }
      auto it = widths.find(loaded);
      if (it != widths.end()) {
        auto [at, fresh] = shown.try_emplace(num, it->second);
        if (!fresh) at->second = std::max(at->second, it->second);
      }
      fz_drop_image(ctx, loaded);
    }
  } catch (...) {
    for (auto& [image, w] : widths) fz_drop_image(ctx, image);
    throw;
  }
  for (auto& [image, w] : widths) fz_drop_image(ctx, image);
}

// ---- replacing one image ----

bool has_filter(fz_context* ctx, pdf_obj* dict, const char* name) {
  return mu::call(ctx, [&] {
    pdf_obj* f = pdf_dict_get(ctx, dict, PDF_NAME(Filter));
    if (pdf_is_name(ctx, f)) return std::strcmp(pdf_to_name(ctx, f), name) == 0;
    for (int i = 0; i < pdf_array_len(ctx, f); ++i)
      if (std::strcmp(pdf_to_name(ctx, pdf_array_get(ctx, f, i)), name) == 0) return true;
    return false;
  });
}

// Images whose look depends on more than their colour samples (masks,
// transparency, inverted or remapped samples) and bilevel or JPEG 2000 codecs
// are never turned into opaque JPEGs.
bool may_reencode(fz_context* ctx, pdf_obj* dict) {
  const bool plain = mu::call(ctx, [&] {
    return !pdf_dict_get_bool(ctx, dict, PDF_NAME(ImageMask)) && !pdf_dict_get(ctx, dict, PDF_NAME(SMask)) &&
           !pdf_dict_get(ctx, dict, PDF_NAME(Mask)) && !pdf_dict_get(ctx, dict, PDF_NAME(Decode)) &&
           pdf_dict_get_int(ctx, dict, PDF_NAME(SMaskInData)) == 0;
  });
  if (!plain) return false;
  for (const char* f : {"JBIG2Decode", "CCITTFaxDecode", "JPXDecode"})
    if (has_filter(ctx, dict, f)) return false;
  return true;
}

struct Samples {
  Bytes data;
  int width = 0, height = 0, channels = 0;
};

// Rows decoded at a time, between looks at the cancel flag.
constexpr int kBandRows = 128;

bool stopped(const std::atomic<bool>* stop) { return stop && stop->load(); }

// Appends `rows` rows of `n`-component samples in `cs` to `s` as gray or RGB
// (`want`), converting them when `cs` is another space.
void append_rows(fz_context* ctx, Samples& s, fz_colorspace* cs, fz_colorspace* want, unsigned char* data, int rows) {
  const std::size_t row = std::size_t(s.width) * std::size_t(s.channels);
  if (cs == want) {
    s.data.insert(s.data.end(), data, data + row * std::size_t(rows));
    return;
  }
  const int n = mu::call(ctx, [&] { return fz_colorspace_n(ctx, cs); });
  mu::Pixmap band(ctx, mu::call(ctx, [&] {
    return fz_new_pixmap_with_data(ctx, cs, s.width, rows, nullptr, 0, s.width * n, data);
  }));
  mu::Pixmap converted(ctx, mu::call(ctx, [&] {
    return fz_convert_pixmap(ctx, band.get(), want, nullptr, nullptr, fz_default_color_params, 0);
  }));
  for (int y = 0; y < rows; ++y) {
    const unsigned char* from = converted->samples + std::size_t(y) * std::size_t(converted->stride);
    s.data.insert(s.data.end(), from, from + row);
  }
}

// The most memory an image's samples may take while it is resized: larger
// images are reduced by a whole factor as their rows are read.
constexpr std::size_t kMaxSamples = std::size_t(256) << 20;

// The largest image read to be made smaller, as in image conversion: past
// it, reading the samples alone takes longer than an answer may wait.
constexpr double kMaxReadPixels = 500e6;

// The whole factor that brings an image of w x h samples of `channels`
// within kMaxSamples, or 0 when the image is past kMaxReadPixels or the
// factor would make it narrower than `min_width`.
int reduction_for(int w, int h, int channels, int min_width) {
  if (double(w) * double(h) > kMaxReadPixels) return 0;
  const double bytes = double(w) * double(h) * double(channels);
  int k = 1;
  while (bytes / (double(k) * double(k)) > double(kMaxSamples)) ++k;
  if (k > 1 && (w + k - 1) / k < min_width) return 0;
  return k;
}

// Adds one band of `rows` rows (width `w`, `c` components) into the sums of
// the reduced rows they fall in, `k` by `k` samples to one.
void add_band(const unsigned char* band, int first_row, int rows, int w, int c, int k, std::vector<std::uint32_t>& sums,
              int sums_first_row) {
  const int out_w = (w + k - 1) / k;
  const std::size_t cs = std::size_t(c);
  for (int y = 0; y < rows; ++y) {
    std::uint32_t* out = sums.data() + std::size_t((first_row + y) / k - sums_first_row) * std::size_t(out_w) * cs;
    const unsigned char* src = band + std::size_t(y) * std::size_t(w) * cs;
    for (int ox = 0; ox < out_w; ++ox, out += c) {
      const int x1 = std::min(w, (ox + 1) * k);
      for (int x = ox * k; x < x1; ++x, src += c)
        for (std::size_t j = 0; j < cs; ++j) out[j] += src[j];
    }
  }
}

// The samples of an 8-bit image in a colour space of its own (not indexed),
// read from its stream a band at a time and reduced `k` by `k` to one as
// they come; false when the stream does not hold them all, or when `stop`
// was seen set (then `s` is cleared).
bool read_bands(fz_context* ctx, pdf_obj* dict, fz_image* image, fz_colorspace* want, const std::atomic<bool>* stop,
                int k, Samples& s) {
  fz_colorspace* cs = image->colorspace;
  const int n = mu::call(ctx, [&] { return fz_colorspace_n(ctx, cs); });
  const int w = image->w, h = image->h;
  s.width = (w + k - 1) / k;
  s.height = (h + k - 1) / k;
  s.channels = want == fz_device_gray(ctx) ? 1 : 3;
  s.data.reserve(std::size_t(s.width) * std::size_t(s.height) * std::size_t(s.channels));
  const std::size_t in_row = std::size_t(w) * std::size_t(n);
  // Whole groups of k rows per band, so that each reduced row is summed from one band.
  const int band_rows = k == 1 ? kBandRows : std::max(1, kBandRows / k) * k;
  Bytes band(in_row * std::size_t(band_rows));
  Samples full{{}, w, 0, s.channels};
  std::vector<std::uint32_t> sums;
  mu::Stream in(ctx, mu::call(ctx, [&] { return pdf_open_stream(ctx, dict); }));
  for (int y = 0; y < h; y += band_rows) {
    if (stopped(stop)) {
      s = {};
      return false;
    }
    const int rows = std::min(band_rows, h - y);
    const std::size_t want_bytes = in_row * std::size_t(rows);
    const std::size_t got = mu::call(ctx, [&] { return fz_read(ctx, in.get(), band.data(), want_bytes); });
    if (got != want_bytes) return false;
    if (k == 1) {
      append_rows(ctx, s, cs, want, band.data(), rows);
      continue;
    }
    // Converted to gray or RGB first, then summed into the reduced rows.
    full.data.clear();
    append_rows(ctx, full, cs, want, band.data(), rows);
    const int out_rows = (rows + k - 1) / k;
    sums.assign(std::size_t(out_rows) * std::size_t(s.width) * std::size_t(s.channels), 0);
    add_band(full.data.data(), y, rows, w, s.channels, k, sums, y / k);
    for (int r = 0; r < out_rows; ++r) {
      const int tall = std::min(k, rows - r * k);
      for (int x = 0; x < s.width; ++x) {
        const int across = std::min(k, w - x * k);
        const std::uint32_t count = std::uint32_t(tall * across);
        const std::size_t at = (std::size_t(r) * std::size_t(s.width) + std::size_t(x)) * std::size_t(s.channels);
        for (int j = 0; j < s.channels; ++j) s.data.push_back(std::uint8_t((sums[at + std::size_t(j)] + count / 2) / count));
      }
    }
  }
  return true;
}

// The image's decoded samples as 8-bit gray or RGB; empty when it carries
// transparency or a colour space a JPEG here would not keep, or when `stop`
// is seen set. 8-bit images are read a band of rows at a time, so that a
// cancel is seen during a large image.
Samples decode_opaque(fz_context* ctx, pdf_document* doc, pdf_obj* dict, int min_width, const std::atomic<bool>* stop) {
  Samples s;
  fz_image* image = mu::call(ctx, [&] { return pdf_load_image(ctx, doc, dict); });
  fz_pixmap* pix = nullptr;
  fz_pixmap* converted = nullptr;
  try {
    const bool plain = !image->mask && !image->imagemask && !image->use_colorkey && !image->use_decode;
    fz_colorspace* cs = image->colorspace;
    const bool indexed = cs && mu::call(ctx, [&] { return fz_colorspace_is_indexed(ctx, cs) != 0; });
    const bool gray = cs && mu::call(ctx, [&] { return fz_colorspace_is_gray(ctx, cs); });
    const bool rgb = cs && mu::call(ctx, [&] {
      if (fz_colorspace_is_indexed(ctx, cs)) cs = cs->u.indexed.base;
      return fz_colorspace_is_rgb(ctx, cs) || fz_colorspace_is_gray(ctx, cs);
    });
    fz_colorspace* want = gray ? fz_device_gray(ctx) : fz_device_rgb(ctx);
    bool done = false;
    const int channels = gray ? 1 : 3;
    const int k = reduction_for(image->w, image->h, channels, min_width);
    // Too large to read, or to hold and too narrow to reduce: left as it is.
    if (k == 0) done = true;
    if (!done && plain && (gray || rgb) && !indexed && image->bpc == 8) {
      done = read_bands(ctx, dict, image, want, stop, k, s);
      if (!done) {
        const bool cancelled = stopped(stop);
        s = {};
        if (cancelled) done = true;
      }
    }
    // Decoded whole only when it fits as it is.
    if (plain && (gray || rgb) && !done && k == 1) {
      pix = mu::call(ctx, [&] { return fz_get_pixmap_from_image(ctx, image, nullptr, nullptr, nullptr, nullptr); });
      if (!pix->alpha && !stopped(stop)) {
        fz_pixmap* use = pix;
        if (pix->colorspace != want) {
          converted = mu::call(ctx, [&] {
            return fz_convert_pixmap(ctx, pix, want, nullptr, nullptr, fz_default_color_params, 0);
          });
          use = converted;
        }
        s.width = use->w;
        s.height = use->h;
        s.channels = use->n;
        s.data.resize(std::size_t(use->w) * std::size_t(use->h) * std::size_t(use->n));
        const std::size_t row = std::size_t(use->w) * std::size_t(use->n);
        for (int y = 0; y < use->h; ++y)
          std::copy_n(use->samples + std::size_t(y) * std::size_t(use->stride), row, s.data.begin() + std::ptrdiff_t(row * std::size_t(y)));
      }
    }
  } catch (...) {
    fz_drop_pixmap(ctx, converted);
    fz_drop_pixmap(ctx, pix);
    fz_drop_image(ctx, image);
    throw;
  }
  fz_drop_pixmap(ctx, converted);
  fz_drop_pixmap(ctx, pix);
  fz_drop_image(ctx, image);
  if (s.channels != 1 && s.channels != 3) return {};
  return s;
}

float round_half_away(float v) { return v < 0 ? -std::floor(-v + 0.5f) : std::floor(v + 0.5f); }

// Replaces the image's stream by a smaller JPEG in place, so that every use
// of it keeps its place in the drawing order. A cancel seen on the way
// leaves the image as it is.
void reencode_image(fz_context* ctx, pdf_document* doc, int num, float shown_width, const OptimizeOptions& o,
                    const std::atomic<bool>* stop) {
  mu::Object dict(ctx, mu::call(ctx, [&] { return pdf_new_indirect(ctx, doc, num, 0); }));
  if (!may_reencode(ctx, dict.get())) return;
  const int px = mu::call(ctx, [&] { return pdf_dict_get_int(ctx, dict.get(), PDF_NAME(Width)); });
  const int stored = mu::call(ctx, [&] { return pdf_dict_get_int(ctx, dict.get(), PDF_NAME(Length)); });
  if (px <= 0 || shown_width <= 0) return;
  const float dpi = float(px) / (shown_width / 72.f);
  if (!(dpi > float(o.threshold_dpi))) return;

  const int target_w = std::max(1, int(round_half_away(shown_width / 72.f * float(o.target_dpi))));
  Samples s;
  try {
    s = decode_opaque(ctx, doc, dict.get(), target_w, stop);
  } catch (const mu::Error&) {
    return;  // undecodable images stay as they are
  }
  if (s.data.empty() || stopped(stop)) return;
  const int new_w = std::min(target_w, s.width);
  const int new_h = std::max(1, int(round_half_away(float(new_w) * float(s.height) / float(std::max(s.width, 1)))));
  Bytes resized = resize(s.data, s.width, s.height, s.channels, new_w, new_h, stop);
  if (resized.empty()) return;
  Bytes jpeg = encode_jpeg(resized, new_w, new_h, s.channels, o.jpeg_quality, stop);
  if (jpeg.empty() || jpeg.size() >= std::size_t(std::max(stored, 0))) return;

  mu::Buffer buf(ctx, mu::call(ctx, [&] { return fz_new_buffer_from_copied_data(ctx, jpeg.data(), jpeg.size()); }));
  pdf_obj* d = dict.get();
  const bool gray = s.channels == 1;
  mu::call(ctx, [&] {
    pdf_update_stream(ctx, doc, d, buf.get(), 1);
    pdf_dict_put(ctx, d, PDF_NAME(Filter), PDF_NAME(DCTDecode));
    pdf_dict_del(ctx, d, PDF_NAME(DecodeParms));
    pdf_dict_put_int(ctx, d, PDF_NAME(Width), new_w);
    pdf_dict_put_int(ctx, d, PDF_NAME(Height), new_h);
    pdf_dict_put_int(ctx, d, PDF_NAME(BitsPerComponent), 8);
    pdf_dict_put(ctx, d, PDF_NAME(ColorSpace), gray ? PDF_NAME(DeviceGray) : PDF_NAME(DeviceRGB));
  });
}

// ---- the structure ----

void remove_parts(fz_context* ctx, pdf_document* doc, const OptimizeOptions& o) {
  // A repair rebuilds the trailer with the document information it finds.
  if (o.discard_metadata) mu::load_every_object(ctx, doc);
  mu::call(ctx, [&] {
    pdf_obj* trailer = pdf_trailer(ctx, doc);
    pdf_obj* root = pdf_dict_get(ctx, trailer, PDF_NAME(Root));
    if (o.discard_metadata) {
      pdf_dict_del(ctx, trailer, PDF_NAME(Info));
      // The trailer of a file written with a cross-reference stream is that
      // stream's dictionary: changing it starts a new section, whose trailer
      // was copied before the change.
      pdf_dict_del(ctx, pdf_trailer(ctx, doc), PDF_NAME(Info));
      pdf_dict_del(ctx, root, PDF_NAME(Metadata));
    }
    if (o.remove_bookmarks) pdf_dict_del(ctx, root, PDF_NAME(Outlines));
    if (o.remove_embedded_files) {
      // Resolved whether /Names is written in the catalog or referenced.
      pdf_obj* names = pdf_dict_get(ctx, root, PDF_NAME(Names));
      if (pdf_is_dict(ctx, names)) pdf_dict_del(ctx, names, PDF_NAME(EmbeddedFiles));
    }
  });
  if (o.remove_thumbnails)
    for (pdf_obj* page : engine::page_list(ctx, doc)) mu::call(ctx, [&] { pdf_dict_dels(ctx, page, "Thumb"); });
}

// A stream's decoded data, or nothing when it decodes to more than `limit`
// bytes (a decompression bomb is left as it is stored).
mu::Buffer load_stream_within(fz_context* ctx, pdf_obj* obj, std::size_t limit) {
  mu::Stream in(ctx, mu::call(ctx, [&] { return pdf_open_stream(ctx, obj); }));
  mu::Buffer out(ctx, mu::call(ctx, [&] { return fz_new_buffer(ctx, 1 << 16); }));
  fz_stream* s = in.get();
  fz_buffer* b = out.get();
  for (;;) {
    const bool more = mu::call(ctx, [&] {
      unsigned char chunk[1 << 16];
      const std::size_t n = fz_read(ctx, s, chunk, sizeof chunk);
      if (n) fz_append_data(ctx, b, chunk, n);
      return n > 0;
    });
    if (!more) return out;
    if (out->len > limit) return {};
  }
}

// Streams stored raw or with plain Flate are deflated again at the highest
// level, kept only when that is smaller. False when cancelled.
bool recompress_streams(fz_context* ctx, pdf_document* doc, const engine::JobControl& job) {
  const int count = mu::call(ctx, [&] { return pdf_xref_len(ctx, doc); });
  // Embedded files encrypted on their own read only as stored.
  const bool encrypted_files = engine::encrypts_attachments_only(ctx, doc);
  for (int num = 1; num < count; ++num) {
    if (job.cancelled()) return false;
    try {
      mu::Object obj(ctx, mu::call(ctx, [&] { return pdf_new_indirect(ctx, doc, num, 0); }));
      pdf_obj* o = obj.get();
      const bool eligible = mu::call(ctx, [&] {
        if (!pdf_is_stream(ctx, o)) return false;
        if (encrypted_files && pdf_name_eq(ctx, pdf_dict_get(ctx, o, PDF_NAME(Type)), PDF_NAME(EmbeddedFile)))
          return false;
        pdf_obj* f = pdf_dict_get(ctx, o, PDF_NAME(Filter));
        if (pdf_dict_get(ctx, o, PDF_NAME(DecodeParms))) return false;
        return !f || pdf_name_eq(ctx, f, PDF_NAME(FlateDecode));
      });
      if (!eligible) continue;
      const int stored = mu::call(ctx, [&] { return pdf_dict_get_int(ctx, o, PDF_NAME(Length)); });
      mu::Buffer plain = load_stream_within(ctx, o, kMaxRecompressed);
      if (!plain) continue;
      unsigned char* data = nullptr;
      const std::size_t len = fz_buffer_storage(ctx, plain.get(), &data);
      uLongf packed_len = compressBound(uLong(len));
      Bytes packed(packed_len);
      if (compress2(packed.data(), &packed_len, data, uLong(len), 9) != Z_OK) continue;
      if (packed_len >= uLongf(std::max(stored, 0))) continue;
      mu::Buffer buf(ctx, mu::call(ctx, [&] { return fz_new_buffer_from_copied_data(ctx, packed.data(), packed_len); }));
      mu::call(ctx, [&] {
        pdf_update_stream(ctx, doc, o, buf.get(), 1);
        pdf_dict_put(ctx, o, PDF_NAME(Filter), PDF_NAME(FlateDecode));
      });
    } catch (const mu::Error&) {
      // a stream that cannot be read is written as it was
    }
  }
  return true;
}

// What the optimised file must show: the source's pages, and none of what
// the options remove.
engine::WrittenExpect written_expect(const OptimizeOptions& o, int pages, bool encrypted) {
  engine::WrittenExpect e;
  e.pages = pages;
  if (encrypted) e.passwords = {""};
  e.no_info = e.no_xmp = o.discard_metadata;
  e.no_printable_widgets = o.flatten_forms;
  e.no_attachments = o.remove_embedded_files;
  return e;
}

}  // namespace

Bytes resize(const Bytes& samples, int width, int height, int channels, int new_width, int new_height,
             const std::atomic<bool>* stop) {
  const auto cols = axis_taps(width, new_width);
  const auto rows = axis_taps(height, new_height);
  const std::size_t c = std::size_t(channels);
  std::vector<float> across(std::size_t(new_width) * std::size_t(height) * c);
  for (int y = 0; y < height; ++y) {
    if (y % kBandRows == 0 && stopped(stop)) return {};
    const std::uint8_t* src = samples.data() + std::size_t(y) * std::size_t(width) * c;
    float* dst = across.data() + std::size_t(y) * std::size_t(new_width) * c;
    for (int x = 0; x < new_width; ++x) {
      const Taps& t = cols[std::size_t(x)];
      for (std::size_t k = 0; k < c; ++k) {
        float v = 0;
        for (std::size_t i = 0; i < t.weights.size(); ++i) v += t.weights[i] * src[(std::size_t(t.first) + i) * c + k];
        dst[std::size_t(x) * c + k] = v;
      }
    }
  }
  Bytes out(std::size_t(new_width) * std::size_t(new_height) * c);
  const std::size_t row = std::size_t(new_width) * c;
  for (int y = 0; y < new_height; ++y) {
    if (y % kBandRows == 0 && stopped(stop)) return {};
    const Taps& t = rows[std::size_t(y)];
    for (std::size_t x = 0; x < row; ++x) {
      float v = 0;
      for (std::size_t i = 0; i < t.weights.size(); ++i) v += t.weights[i] * across[(std::size_t(t.first) + i) * row + x];
      out[std::size_t(y) * row + x] = std::uint8_t(std::clamp(std::lround(v), 0L, 255L));
    }
  }
  return out;
}

Bytes encode_jpeg(const Bytes& samples, int width, int height, int channels, int quality,
                  const std::atomic<bool>* stop) {
  if ((channels != 1 && channels != 3) || width <= 0 || height <= 0 ||
      samples.size() < std::size_t(width) * std::size_t(height) * std::size_t(channels))
    return {};
  unsigned char* out = nullptr;
  unsigned long len = 0;
  const bool ok = encode_into(samples.data(), width, height, channels, std::clamp(quality, 1, 100), stop, &out, &len);
  Bytes jpeg;
  if (ok && out) jpeg.assign(out, out + len);
  std::free(out);
  return jpeg;
}

namespace {

// A written file that failed its check; with MuPDF's merging of equal
// objects (which can merge equal pages, or leave references to objects it
// dropped) the whole pass is made again without it.
struct Unread {
  std::string why;
};

// MuPDF's merging of equal objects takes equal pages (a page repeated as a
// copy) for one object: each gets an object of its own again.
Bytes pages_apart(fz_context* ctx, Bytes written, pdf_write_options w, const std::atomic<bool>* stop) {
  mu::Document d = mu::open_pdf_memory(ctx, written.data(), written.size());
  if (!engine::inspect_page_tree(ctx, d.get()).repeated) return written;
  engine::separate_repeated_pages(ctx, d.get());
  w.do_garbage = 1;
  return mu::write_pdf(ctx, d.get(), w, written.size() + 4096, stop);
}

Result<Bytes> optimize_pass(fz_context* ctx, const Bytes& pdf, const OptimizeOptions& options,
                            const engine::JobControl& job, std::vector<std::string>* notes, bool merge,
                            std::optional<Unread>* unread) {
  mu::Document doc;
  try {
    doc = engine::open_settled_pdf(ctx, pdf);
  } catch (const mu::Error& e) {
    return Error{std::string("optimize: load: ") + e.what()};
  }
  int pages = 0;
  try {
    if (security::password::needs_password(ctx, doc.get()))
      return Error{"optimize: load: the document is protected by a password"};
    pages = engine::page_count(ctx, doc.get());
    engine::mend_as_shown(ctx, doc.get());
    ShownWidths shown;
    std::optional<engine::PageTreeCache> cached(std::in_place, ctx, doc.get());
    std::set<pdf_obj*> seen_pages;  // a page listed twice is looked at once
    std::set<int> flattened;
    for (int i = 0; i < pages; ++i) {
      if (job.cancelled()) return Error{"cancelled"};
      job.report(std::uint32_t(i), std::uint32_t(pages),
                 "Optimizing page " + std::to_string(i + 1) + " of " + std::to_string(pages));
      if (!seen_pages.insert(engine::settled_page(ctx, doc.get(), i)).second)
        continue;
      if (options.flatten_forms) {
        try {
          flatten_page_for_print(ctx, doc.get(), i, &flattened);
        } catch (const mu::Error&) {
          // A page that cannot be flattened keeps its annotations.
        }
      }
      try {
        scan_page(ctx, doc.get(), i, shown);
      } catch (const mu::Error& e) {
        // A page whose content MuPDF cannot run to its end (a Type 3 font
        // that draws itself) keeps its images as they are.
        if (e.code() == FZ_ERROR_MEMORY) throw;
      }
    }
    cached.reset();
    // Each page its own object in the written tree.
    engine::separate_repeated_pages(ctx, doc.get());
    if (options.flatten_forms) {
      const int kept = settle_form(ctx, doc.get(), flattened);
      if (kept > 0 && notes)
        notes->push_back("Kept " + std::to_string(kept) + (kept == 1 ? " form field that does" : " form fields that do") +
                         " not print");
    }
    // The long phase on scans: every image is decoded, resized and encoded.
    const auto images = std::uint32_t(shown.size());
    std::uint32_t k = 0;
    for (auto [num, width] : shown) {
      if (job.cancelled()) return Error{"cancelled"};
      job.report(k, images, "Compressing image " + std::to_string(k + 1) + " of " + std::to_string(images));
      reencode_image(ctx, doc.get(), num, width, options, job.cancel.get());
      ++k;
    }
    if (job.cancelled()) return Error{"cancelled"};
    job.report(std::uint32_t(pages), std::uint32_t(pages), "Compressing structure");
    remove_parts(ctx, doc.get(), options);
    if (!recompress_streams(ctx, doc.get(), job)) return Error{"cancelled"};
  } catch (const mu::Error& e) {
    return Error{std::string("optimize: ") + e.what()};
  }
  if (job.cancelled()) return Error{"cancelled"};
  try {
    pdf_write_options w = pdf_default_write_options;
    // MuPDF compares every object with every other to merge duplicates: past
    // a few thousand objects that takes minutes, so larger files skip it.
    const int objects = mu::call(ctx, [&] { return pdf_xref_len(ctx, doc.get()); });
    w.do_garbage = merge && objects <= kMaxMergedObjects ? 3 : 2;
    // MuPDF's renumbering of an encrypted document whose forms were changed
    // can leave the trailer naming an encryption dictionary it dropped (the
    // streams then stay encrypted in a file that says it is not): those
    // keep their object numbers.
    const bool encrypted = doc->crypt != nullptr;
    if (encrypted) w.do_garbage = 1;
    // MuPDF would deflate embedded files encrypted on their own as if plain.
    w.do_compress = !engine::encrypts_attachments_only(ctx, doc.get());
    w.do_compress_images = 1;
    w.do_compress_fonts = 1;
    unshare_direct_objects(ctx, doc.get());
    Bytes plain = engine::write_as_shown(ctx, doc.get(), w, pdf.size() + 1, job.cancel.get());
    if (job.cancelled()) return Error{"cancelled"};
    if (w.do_garbage == 3) plain = pages_apart(ctx, std::move(plain), w, job.cancel.get());
    if (job.cancelled()) return Error{"cancelled"};
    // Nothing is answered that does not open again with every page.
    const engine::WrittenExpect expect = written_expect(options, pages, encrypted);
    if (Status s = engine::verify_written_pdf(ctx, plain, expect); !s) {
      if (w.do_garbage == 3) *unread = Unread{s.error()};
      return Error{"optimize: " + s.error()};
    }
    // MuPDF has garbage-collected and renumbered; our own writer then packs
    // the objects into object streams. An encrypted document stays as MuPDF
    // wrote it.
    if (job.cancelled()) return Error{"cancelled"};
    mu::Document compact = mu::open_pdf_memory(ctx, plain.data(), plain.size());
    if (encrypted && (!compact->crypt || security::password::needs_password(ctx, compact.get())))
      return Error{"optimize: write: the written file lost the document's encryption"};
    if (compact->crypt) return plain;
    Bytes packed = write_with_object_streams(ctx, compact.get());
    if (job.cancelled()) return Error{"cancelled"};
    if (packed.size() >= plain.size() || !engine::verify_written_pdf(ctx, packed, expect)) return plain;
    return packed;
  } catch (const mu::Error& e) {
    if (job.cancelled()) return Error{"cancelled"};
    return Error{std::string("optimize: write: ") + e.what()};
  } catch (const std::runtime_error& e) {
    return Error{std::string("optimize: write: ") + e.what()};
  }
}

}  // namespace

Result<Bytes> optimize(fz_context* ctx, const Bytes& pdf, const OptimizeOptions& options,
                       const engine::JobControl& job, std::vector<std::string>* notes) {
  std::optional<Unread> unread;
  std::vector<std::string> first_notes;
  auto out = optimize_pass(ctx, pdf, options, job, &first_notes, true, &unread);
  if (!out && unread) {
    std::fprintf(stderr, "optimize: written again without merging equal objects: %s\n", unread->why.c_str());
    return optimize_pass(ctx, pdf, options, job, notes, false, &unread);
  }
  if (notes) notes->insert(notes->end(), first_notes.begin(), first_notes.end());
  return out;
}

}  // namespace qv::exporter::optimize
