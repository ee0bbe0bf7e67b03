// Pictures of the creation paths decoded a band of rows at a time, so that
// an image far larger than the memory it is worth spending is never held
// whole: the formats read, their declared sizes (read from the headers
// before any pixel is decoded) and a box filter that scales rows down as
// they arrive.
#pragma once

#include "util/bytes.h"
#include "util/result.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qv::create::images {

// The largest pictures decoded: formats read a band at a time, and formats
// whose decoder holds the whole picture (GIF, BMP, HEIF).
inline constexpr std::uint64_t kMaxPixels = 500'000'000;
inline constexpr std::uint64_t kMaxWholePixels = 100'000'000;
inline constexpr std::uint32_t kMaxSide = 65'535;

enum class Format { Png, Jpeg, Tiff, Gif, Bmp, Heif, Unknown };

// By the leading bytes.
Format sniff(const Bytes& bytes);

struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Size&) const = default;
};

// How decoded rows are laid out: 1 (grey), 3 (RGB) or 4 (CMYK) colour
// samples, then alpha when there is one; 8 or 16 bits a sample, 16-bit
// samples big-endian.
struct Layout {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int colours = 3;
  bool alpha = false;
  int depth = 8;

  int channels() const { return colours + (alpha ? 1 : 0); }
  std::size_t pixel_bytes() const { return std::size_t(channels()) * std::size_t(depth / 8); }
  std::size_t row_bytes() const { return std::size_t(width) * pixel_bytes(); }
};

// Where a decoder puts its rows: begin once, then every row from the top in
// order, then end. A failed step stops the decode with its error.
class RowSink {
 public:
  virtual ~RowSink() = default;
  virtual Status begin(const Layout& layout) = 0;
  virtual Status rows(const std::uint8_t* data, std::size_t stride, std::uint32_t count) = 0;
  virtual Status end() = 0;
};

// What a JPEG's markers say: its frame (n of the SOFn marker), sample
// precision, components and size, whether it carries Adobe's marker (whose
// CMYK samples are stored inverted), its Exif orientation (1 to 8) and its
// embedded ICC profile (empty when it has none, or its pieces are not all
// there).
struct JpegInfo {
  Size size;
  int frame = -1;
  int precision = 0;
  int components = 0;
  bool adobe = false;
  int orientation = 0;
  Bytes icc;
};

// The largest ICC profile a picture keeps.
inline constexpr std::size_t kMaxIccBytes = std::size_t(4) << 20;

// The unreadable-image text when no frame header comes before the scan.
Result<JpegInfo> jpeg_info(const Bytes& bytes);

// The ICC profile picture `index` carries: a JPEG's APP2 pieces, a PNG's
// iCCP chunk, a TIFF page's ICC tag, a GIF's ICCRGBG1 extension, a BMP's
// embedded profile, a HEIF image's colour profile. Empty when it has none
// or when it is broken or larger than kMaxIccBytes.
Bytes embedded_profile(const Bytes& bytes, Format format, std::size_t index);

// "This image is too large to convert …", naming its size and the limit.
std::string too_large_text(Size size, std::uint64_t limit);

// The declared size of every picture of the file (the pages of a TIFF, one
// for the other formats), from the headers alone. Answers the unreadable-
// image text when the format is unknown or its header cannot be read, and
// too_large_text when a picture is beyond the limits.
Result<std::vector<Size>> declared_sizes(const Bytes& bytes, Format format);

// Decodes picture `index` (a TIFF page; 0 otherwise) into the sink. A
// decoder that can drop detail cheaply while it decodes (a JPEG's DCT
// scaling, an interlaced PNG's last pass) hands over fewer rows or columns,
// never fewer than `want` in either direction. A JPEG keeps its CMYK
// (uninverted); HEIF pictures come with their transformations applied.
// Errors: the unreadable-image text, or the sink's own.
Status decode(const Bytes& bytes, Format format, std::size_t index, RowSink& sink, Size want);

// The Exif orientation that still stands TIFF page `index` upright once
// decoded: libtiff reads a page whose rows are the picture's columns
// (orientations 5 to 8) as the page of orientation 1 to 4 would be read,
// leaving a transposition. 1 for every other page and format.
int remaining_turn(const Bytes& bytes, Format format, std::size_t index);

// The size that keeps the picture's proportions within `pixels` (at least
// one pixel a side); the picture's own size when it fits.
Size fit_within(Size size, std::uint64_t pixels);

// Averages boxes of source pixels down to at most `target` (never above the
// source's own size) and passes the rows on; a source no larger passes
// through unchanged.
class ScaleDown : public RowSink {
 public:
  ScaleDown(Size target, RowSink& next) : target_(target), next_(next) {}
  Status begin(const Layout& layout) override;
  Status rows(const std::uint8_t* data, std::size_t stride, std::uint32_t count) override;
  Status end() override;

 private:
  Status flush();

  Size target_;
  RowSink& next_;
  Layout in_{};
  Layout out_{};
  bool through_ = false;
  std::vector<std::uint32_t> column_of_;
  std::vector<std::uint32_t> columns_in_;
  std::vector<std::uint64_t> sums_;
  std::vector<std::uint8_t> line_;
  std::uint32_t y_ = 0;
  std::uint32_t out_y_ = 0;
  std::uint32_t rows_in_ = 0;
};

}  // namespace qv::create::images
