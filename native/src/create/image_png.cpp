/*
 * Decodes the first picture of an image file and writes it again as a PNG held in memory. PngOut
 * is itself the decoder's sink, so rows go to libpng as they arrive, with no scaling in between.
 * The decoder has to call begin before rows and end after the last one; until end has run, out
 * holds an incomplete file. libpng reports errors by longjmp, which stays inside three small
 * helpers that turn it into a false return.
 */
#include "create/image_png.h"

#include "create/image_decode.h"
#include "heic/heic.h"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <memory>
#include <vector>

namespace qv::create {

namespace {

using images::Layout;

// A PNG written a row at a time with libpng, keeping the rows' depth and
// alpha; CMYK becomes RGB.
class PngOut : public images::RowSink {
 public:
  ~PngOut() override {
    if (png_) png_destroy_write_struct(&png_, &info_);
  }

  Status begin(const Layout& layout) override {
    layout_ = layout;
    png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, this, on_error, on_warning);
    if (!png_) return err(heic::kImageNotConverted);
    info_ = png_create_info_struct(png_);
    if (!info_) return err(heic::kImageNotConverted);
    png_set_write_fn(png_, this, on_write, nullptr);
    // PNG has no CMYK, so four colours are declared as three, and rgb_ holds one converted row.
    const int colours = layout.colours == 1 ? 1 : 3;
    const int type = colours == 1 ? (layout.alpha ? PNG_COLOR_TYPE_GRAY_ALPHA : PNG_COLOR_TYPE_GRAY)
                                  : (layout.alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB);
    if (layout.colours == 4) rgb_.resize(std::size_t(layout.width) * std::size_t(3 + (layout.alpha ? 1 : 0)));
    if (!header(type)) return err(heic::kImageNotConverted);
    return ok_status();
  }

  Status rows(const std::uint8_t* data, std::size_t stride, std::uint32_t count) override {
    for (std::uint32_t r = 0; r < count; ++r) {
      const std::uint8_t* row = data + std::size_t(r) * stride;
      if (layout_.colours == 4) row = from_cmyk(row);
      if (!write_row(row)) return err(heic::kImageNotConverted);
    }
    return ok_status();
  }

  Status end() override {
    if (!finish()) return err(heic::kImageNotConverted);
    return ok_status();
  }

  Bytes out;

 private:
  // libpng does not allow an error handler to return, so this jumps back to the helper that last
  // called setjmp. Each helper sets its own target, because jumping into a function that has
  // already returned is undefined, and none keeps C++ objects whose destructors the jump would
  // skip.
  static void on_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }
  static void on_warning(png_structp, png_const_charp) {}
  static void on_write(png_structp png, png_bytep data, png_size_t n) {
    auto* self = static_cast<PngOut*>(png_get_io_ptr(png));
    self->out.insert(self->out.end(), data, data + n);
  }

  bool header(int type) {
    if (setjmp(png_jmpbuf(png_))) return false;
    png_set_IHDR(png_, info_, layout_.width, layout_.height, layout_.depth, type, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png_, 3);
    png_write_info(png_, info_);
    return true;
  }

  bool write_row(const std::uint8_t* row) {
    if (setjmp(png_jmpbuf(png_))) return false;
    png_write_row(png_, const_cast<png_bytep>(row));
    return true;
  }

  bool finish() {
    if (setjmp(png_jmpbuf(png_))) return false;
    png_write_end(png_, nullptr);
    return true;
  }

  // Uninverted CMYK (8-bit, as JPEG decodes it) as RGB.
  const std::uint8_t* from_cmyk(const std::uint8_t* row) {
    std::uint8_t* out = rgb_.data();
    for (std::uint32_t x = 0; x < layout_.width; ++x, row += layout_.channels()) {
      // Black scales what the other inks leave: cyan 55 leaves 200, black 51 leaves 204, and 200 *
      // 204 / 255 gives red 160. The result sits in the one shared row buffer, which the next call
      // overwrites.
      const unsigned k = 255 - row[3];
      for (int c = 0; c < 3; ++c) *out++ = std::uint8_t((255 - row[c]) * k / 255);
      if (layout_.alpha) *out++ = row[4];
    }
    return rgb_.data();
  }

  Layout layout_{};
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
  std::vector<std::uint8_t> rgb_;
};

}  // namespace

Result<Bytes> png_from_image_bytes(const Bytes& bytes) {
  const images::Format format = images::sniff(bytes);
  auto sizes = images::declared_sizes(bytes, format);
  if (!sizes) return Error{sizes.error()};
  const images::Size size = sizes->front();
  PngOut png;
  // Asking for the full declared size keeps the decoder from dropping detail.
  if (Status decoded = images::decode(bytes, format, 0, png, size); !decoded) return Error{decoded.error()};
  return std::move(png.out);
}

Result<Bytes> image_to_png(const Bytes& bytes) { return png_from_image_bytes(bytes); }

}  // namespace qv::create
