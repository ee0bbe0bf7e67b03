// A fast PNG writer (ISA-L's deflate) for rendered pages and other 8-bit images.
#pragma once

#include "util/bytes.h"
#include "util/result.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace qv::codec {

// A view of 8-bit pixels: rows from the top, `components` samples a pixel
// (1 grey, 3 RGB, 4 RGBA), `stride` bytes from one row to the next.
struct PixelView {
  const std::uint8_t* samples = nullptr;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::size_t stride = 0;
  int components = 0;
};

enum class PngColour {
  Same,     // the view's own layout
  Rgba,     // grey and RGB are expanded, with opaque alpha
  Compact,  // as Same, but RGBA whose alpha is opaque everywhere is written as RGB
  Least,    // as Compact, and opaque colour that is grey everywhere is written as grey
};

// Encodes the pixels as a PNG (compression level 0 to 3; 2 packs best for
// about the time of 1).
// Each thread keeps its working buffers for the next image, so an encode
// allocates only the returned bytes (of their exact size). Fails with a
// description on a bad view or when memory runs out.
Result<Bytes> encode_png(const PixelView& pixels, PngColour colour = PngColour::Same,
                         int level = 2);

// Whether every pixel of an RGB(A) view has equal red, green and blue.
bool is_grey(const PixelView& pixels);

// Writes a PNG a few rows at a time, so the whole image need never be in
// memory: begin, then add every row from the top, then finish. The bytes are
// those encode_png gives for the same rows. It uses the thread's working
// buffers (its own, while another writer on the thread holds them) and is
// used on one thread.
class PngWriter {
 public:
  PngWriter();
  ~PngWriter();
  PngWriter(const PngWriter&) = delete;
  PngWriter& operator=(const PngWriter&) = delete;

  // Starts a width x height image whose rows come with in_components
  // samples a pixel and are written with out_components: the same, grey or
  // RGB as RGBA (opaque), RGBA as RGB, or grey RGB(A) as grey (the red
  // samples). Fails on a bad size, layout or level.
  Status begin(std::uint32_t width, std::uint32_t height, int in_components, int out_components,
               int level = 2);
  // The next rows: the image's width and layout, no more rows than are left.
  Status add(const PixelView& rows);
  // The PNG, once every row is in; the writer may then begin again.
  Result<Bytes> finish();

  struct Workspace;

 private:
  Status deflate_band(bool last);

  Workspace* w_ = nullptr;
  std::unique_ptr<Workspace> own_;
  std::uint32_t width_ = 0, height_ = 0, rows_in_ = 0;
  int in_n_ = 0, out_n_ = 0;
  std::size_t line_bytes_ = 0, band_rows_ = 0, band_used_ = 0, written_ = 0, out_room_ = 0;
  bool started_ = false;
};

}  // namespace qv::codec
