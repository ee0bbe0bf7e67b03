/*
 * Recognises an image by its leading bytes, reads its size, orientation and colour profile from
 * the headers, and decodes its pixels into a RowSink. sniff gives the Format that the other entry
 * points take. declared_sizes applies the size limits without decoding pixels and belongs before
 * decode, which for most formats does not repeat that check. The decoders send the sink one begin
 * with the layout, then rows from top to bottom as stored or as libtiff turns them, then end; a
 * failing sink call stops the decode and its status is returned. Failures inside the image
 * libraries come back as the one "unreadable" error.
 */
#include "create/image_decode.h"

#include "heic/heic.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>

namespace qv::create::images {

namespace {

// tiff_sizes lists no pages past this number.
constexpr std::size_t kMaxTiffPages = 1000;
// The most memory one band of TIFF rows (as RGBA) or a whole interlaced PNG
// may take while it is decoded.
constexpr std::size_t kBandBytes = 256u << 20;

Error unreadable() { return err(heic::kImageUnreadable); }

// None of these four checks bounds: the caller must know that the 2 or 4 bytes at `at` exist.
// Widening to 32 bits before the shift keeps the arithmetic unsigned; bytes 01 02 give 258 in be16
// and 513 in le16.
std::uint32_t be16(const Bytes& b, std::size_t at) { return std::uint32_t(b[at]) << 8 | b[at + 1]; }
std::uint32_t be32(const Bytes& b, std::size_t at) { return be16(b, at) << 16 | be16(b, at + 2); }
std::uint32_t le16(const Bytes& b, std::size_t at) { return std::uint32_t(b[at + 1]) << 8 | b[at]; }
std::uint32_t le32(const Bytes& b, std::size_t at) { return le16(b, at + 2) << 16 | le16(b, at); }

bool starts_with(const Bytes& b, std::string_view s) {
  return b.size() >= s.size() && std::memcmp(b.data(), s.data(), s.size()) == 0;
}

// The formats whose decoder hands over the whole picture at once have a limit of their own; the
// rest can be passed on in rows or bands.
std::uint64_t limit_of(Format format) {
  return format == Format::Gif || format == Format::Bmp || format == Format::Heif ? kMaxWholePixels : kMaxPixels;
}

Status check_size(Size size, Format format) {
  if (size.width == 0 || size.height == 0) return unreadable();
  const std::uint64_t limit = limit_of(format);
  // The product is taken in 64 bits, since two large 32-bit sides would wrap round to a small
  // number and pass.
  if (size.width > kMaxSide || size.height > kMaxSide || std::uint64_t(size.width) * size.height > limit)
    return err(too_large_text(size, limit));
  return ok_status();
}

// ---- JPEG markers ----

// The orientation tag (0x0112) of the first directory of an Exif block.
int exif_orientation(const Bytes& b, std::size_t tiff, std::size_t end) {
  // Offsets inside the block count from `tiff`, where the byte order mark stands. Anything
  // malformed answers 1, upright, so a broken Exif block does not make the picture unreadable.
  if (tiff + 8 > end) return 1;
  const bool little = b[tiff] == 'I' && b[tiff + 1] == 'I';
  if (!little && !(b[tiff] == 'M' && b[tiff + 1] == 'M')) return 1;
  auto u16 = [&](std::size_t at) { return little ? le16(b, at) : be16(b, at); };
  auto u32 = [&](std::size_t at) { return little ? le32(b, at) : be32(b, at); };
  // Added in 64 bits so that a huge offset in the file cannot wrap back into range.
  const std::uint64_t ifd = std::uint64_t(tiff) + u32(tiff + 4);
  if (ifd + 2 > end) return 1;
  const std::uint32_t count = u16(std::size_t(ifd));
  for (std::uint32_t i = 0; i < count; ++i) {
    // After the 2-byte count come entries of 12 bytes: tag, type, count, and the value at +8. With
    // the directory at tiff + 8, entry 0 is at tiff + 10 and entry 1 at tiff + 22.
    const std::size_t entry = std::size_t(ifd) + 2 + std::size_t(i) * 12;
    if (entry + 12 > end) return 1;
    if (u16(entry) == 0x0112) {
      // A 16-bit value sits in the first two bytes of its 4-byte field in either byte order, so
      // reading two bytes at +8 is right for both.
      const std::uint32_t v = u16(entry + 8);
      return v >= 1 && v <= 8 ? int(v) : 1;
    }
  }
  return 1;
}

// `frame` is the frame marker less 0xC0, so 2 stands for marker 0xC2; these four are the
// progressive kinds, Huffman or arithmetic, plain or differential.
bool progressive(const JpegInfo& h) { return h.frame == 2 || h.frame == 6 || h.frame == 10 || h.frame == 14; }

// ---- TIFF in memory ----

struct TiffMemory {
  // Borrowed, not owned: libtiff reads through this struct until the handle is closed, so the
  // struct and the bytes must both outlive the OwnedTiff.
  const Bytes* bytes;
  // May stand past the end after a seek; tiff_read then reports 0 bytes.
  toff_t at = 0;
};

tsize_t tiff_read(thandle_t h, tdata_t buf, tsize_t size) {
  auto* m = static_cast<TiffMemory*>(h);
  if (size < 0 || m->at >= m->bytes->size()) return 0;
  // Cut to what is left, so a read across the end comes back short and libtiff sees that data is
  // missing.
  const auto n = std::min<std::size_t>(std::size_t(size), m->bytes->size() - std::size_t(m->at));
  std::memcpy(buf, m->bytes->data() + m->at, n);
  m->at += n;
  return tsize_t(n);
}
tsize_t tiff_write(thandle_t, tdata_t, tsize_t) { return 0; }
toff_t tiff_seek(thandle_t h, toff_t off, int whence) {
  auto* m = static_cast<TiffMemory*>(h);
  const toff_t base = whence == SEEK_CUR ? m->at : whence == SEEK_END ? m->bytes->size() : 0;
  // toff_t is unsigned, so a step backwards arrives as a wrapped value, and the sum wraps back to
  // the intended place.
  m->at = base + off;
  return m->at;
}
int tiff_close(thandle_t) { return 0; }
toff_t tiff_size(thandle_t h) { return static_cast<TiffMemory*>(h)->bytes->size(); }
// Answering 0 declines memory mapping, which makes libtiff fetch its data through tiff_read.
int tiff_map(thandle_t, tdata_t*, toff_t*) { return 0; }
void tiff_unmap(thandle_t, tdata_t, toff_t) {}

struct TiffClose {
  void operator()(TIFF* t) const { TIFFClose(t); }
};
using OwnedTiff = std::unique_ptr<TIFF, TiffClose>;

OwnedTiff open_tiff(TiffMemory& memory) {
  // The handlers are process-wide, so they are replaced once, on first use; a static initialiser
  // runs only once even with several threads. Without this libtiff would print its messages to
  // stderr.
  static const bool quiet = [] {
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    return true;
  }();
  (void)quiet;
  return OwnedTiff(TIFFClientOpen("image.tif", "rm", &memory, tiff_read, tiff_write, tiff_seek, tiff_close,
                                  tiff_size, tiff_map, tiff_unmap));
}

Result<std::vector<Size>> tiff_sizes(const Bytes& bytes) {
  TiffMemory memory{&bytes};
  OwnedTiff tif = open_tiff(memory);
  if (!tif) return unreadable();
  std::vector<Size> sizes;
  // Opening has already read the first directory, so its size is taken before TIFFReadDirectory
  // moves on. One page without a width or height fails the whole file.
  do {
    std::uint32_t w = 0, h = 0;
    if (!TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &h))
      return unreadable();
    sizes.push_back(Size{w, h});
  } while (sizes.size() < kMaxTiffPages && TIFFReadDirectory(tif.get()));
  return sizes;
}

}  // namespace

// Tells which Exif-style turn is still to be applied after decode_tiff. libtiff does the flips
// when asked for top-left order but does not swap rows and columns, so the four sideways
// orientations need a diagonal mirroring afterwards. Other formats answer 1 here even when turned;
// a JPEG's turn is found in jpeg_info's orientation.
int remaining_turn(const Bytes& bytes, Format format, std::size_t index) {
  if (format != Format::Tiff) return 1;
  TiffMemory memory{&bytes};
  OwnedTiff tif = open_tiff(memory);
  // The bound on index keeps the cast from wrapping to another page where tdir_t has 16 bits.
  if (!tif || index > 0xffff || !TIFFSetDirectory(tif.get(), tdir_t(index))) return 1;
  std::uint16_t orientation = ORIENTATION_TOPLEFT;
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_ORIENTATION, &orientation);
  // Left-top and right-bottom come out mirrored across the main diagonal,
  // right-top and left-bottom across the other one.
  switch (orientation) {
    case ORIENTATION_LEFTTOP:
    case ORIENTATION_RIGHTBOT:
      return 5;
    case ORIENTATION_RIGHTTOP:
    case ORIENTATION_LEFTBOT:
      return 7;
    default:
      return 1;
  }
}

namespace {

// ---- sinks, called through these so that no C++ temporary lives in a
// frame that libpng or libjpeg may longjmp across ----

struct Feed {
  RowSink& sink;
  // The outcome of the latest call. Decoding stops at the first failure, so the sink's own error
  // is still here when the decoder returns it.
  Status status = ok_status();

  bool begin(const Layout& layout) {
    status = sink.begin(layout);
    return status.ok();
  }
  bool rows(const std::uint8_t* data, std::size_t stride, std::uint32_t count) {
    status = sink.rows(data, stride, count);
    return status.ok();
  }
  bool end() {
    status = sink.end();
    return status.ok();
  }
};

// ---- PNG ----

struct PngJob {
  // The job lives in decode_png's frame, outside the one that calls setjmp, so its fields keep
  // their values after a longjmp and `buffer` is still freed by its destructor.
  const Bytes* bytes;
  std::size_t at = 0;
  Feed* feed;
  Size want;
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::unique_ptr<std::uint8_t[]> buffer;
  // Tells a refusal by the sink from a libpng failure, as read_png returns false for both.
  bool sink_failed = false;
};

void png_read_memory(png_structp png, png_bytep out, png_size_t n) {
  auto* job = static_cast<PngJob*>(png_get_io_ptr(png));
  // `at` never exceeds the size, so the subtraction cannot wrap, as at + n could. png_error does
  // not return.
  if (n > job->bytes->size() - job->at) png_error(png, "the file ends early");
  std::memcpy(out, job->bytes->data() + job->at, n);
  job->at += n;
}

// libpng requires that this handler not return; the jump lands at the setjmp in read_png.
void png_on_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void png_on_warning(png_structp, png_const_charp) {}

// Rows in each pass of Adam7 interlacing, passes without pixels skipped as
// libpng skips them.
std::uint32_t png_pass_rows(std::uint32_t w, std::uint32_t h, int pass) {
  // A narrow picture can have rows but no columns in a pass: at width 4 and height 8, pass 1
  // starts at column 4 and is empty although its row count is 1. Counting that row would eat one
  // from the next pass.
  return PNG_PASS_COLS(w, pass) == 0 ? 0 : PNG_PASS_ROWS(h, pass);
}

bool read_png(PngJob& job) {
  png_structp png = job.png;
  png_infop info = job.info;
  // libpng errors raised further down come back here a second time with a nonzero value. Locals
  // changed since then must not be relied on, so what the caller needs is kept in job.
  if (setjmp(png_jmpbuf(png))) return false;
  // Set before the header is read, so that png_read_info itself fails on a longer side.
  png_set_user_limits(png, kMaxSide, kMaxSide);
  png_read_info(png, info);
  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  const int colour_type = png_get_color_type(png, info);
  const bool interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
  // These conversions leave 8 or 16 bits per sample and one to four channels, so the sink does not
  // meet palettes or packed pixels. They must be requested before png_read_update_info, which
  // works out the resulting row format.
  if (colour_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (colour_type == PNG_COLOR_TYPE_GRAY && png_get_bit_depth(png, info) < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  const std::size_t full_row = std::size_t(width) * 8;  // the widest row: 16-bit RGBA
  // An interlaced picture is gathered whole, unless it is to be scaled to
  // half or less, or is too large to gather: then its last pass, every
  // other row at full width, is all that is read.
  const bool last_pass_only = interlaced && height >= 2 &&
                              (std::uint64_t(job.want.height) * 2 <= height || full_row * height > kBandBytes);
  // Without this call libpng hands out each pass's own reduced rows, which is what the last-pass
  // route relies on. For height 1000, a wanted height of 400 takes that route (800 <= 1000) while
  // 600 gathers the whole picture.
  if (interlaced && !last_pass_only) png_set_interlace_handling(png);
  png_read_update_info(png, info);
  const int channels = png_get_channels(png, info);
  Layout layout;
  layout.width = width;
  // The last pass holds rows 1, 3, 5 and so on at full width, so height 7 gives 3 rows. The sink
  // is then told a height of about half, and the layout no longer has the picture's proportions.
  layout.height = last_pass_only ? PNG_PASS_ROWS(height, 6) : height;
  layout.colours = channels >= 3 ? 3 : 1;
  layout.alpha = channels == 2 || channels == 4;
  layout.depth = png_get_bit_depth(png, info) == 16 ? 16 : 8;
  const std::size_t row_bytes = png_get_rowbytes(png, info);
  // The buffers are sized and stepped by row_bytes while the sink goes by the layout, so the two
  // have to agree.
  if (row_bytes != layout.row_bytes()) png_error(png, "unexpected row layout");
  if (!job.feed->begin(layout)) {
    job.sink_failed = true;
    return false;
  }
  if (interlaced && !last_pass_only) {
    job.buffer.reset(new std::uint8_t[row_bytes * height]);
    std::uint8_t* image = job.buffer.get();
    // Each pass runs over all rows but fills in only its own pixels and leaves the earlier ones,
    // so the same memory must be offered every time. The rows are complete only after the final
    // pass, hence the single hand-over below.
    for (int pass = png_set_interlace_handling(png); pass > 0; --pass)
      for (png_uint_32 y = 0; y < height; ++y) png_read_row(png, image + row_bytes * y, nullptr);
    if (!job.feed->rows(image, row_bytes, height)) {
      job.sink_failed = true;
      return false;
    }
  } else {
    job.buffer.reset(new std::uint8_t[std::max(row_bytes, full_row)]);
    std::uint8_t* row = job.buffer.get();
    // The compressed stream can't be entered midway, so the six earlier passes are read and thrown
    // away. An 8 × 8 picture has 1 + 1 + 1 + 2 + 2 + 4 = 11 such rows before the 4 that count.
    if (last_pass_only)
      for (int pass = 0; pass < 6; ++pass)
        for (std::uint32_t y = png_pass_rows(width, height, pass); y > 0; --y) png_read_row(png, row, nullptr);
    for (std::uint32_t y = 0; y < layout.height; ++y) {
      png_read_row(png, row, nullptr);
      if (!job.feed->rows(row, row_bytes, 1)) {
        job.sink_failed = true;
        return false;
      }
    }
  }
  return true;
}

Status decode_png(const Bytes& bytes, RowSink& sink, Size want) {
  Feed feed{sink};
  PngJob job{&bytes, 0, &feed, want};
  job.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &job, png_on_error, png_on_warning);
  if (!job.png) return unreadable();
  job.info = png_create_info_struct(job.png);
  if (!job.info) {
    png_destroy_read_struct(&job.png, nullptr, nullptr);
    return unreadable();
  }
  png_set_read_fn(job.png, &job, png_read_memory);
  const bool read = read_png(job);
  // Reached whether reading succeeded, jumped or was refused, so libpng's structures are freed on
  // each of those paths.
  png_destroy_read_struct(&job.png, &job.info, nullptr);
  // Checked before `read`, or the sink's own error would be replaced by the general one.
  if (job.sink_failed) return feed.status;
  if (!read) return unreadable();
  if (!feed.end()) return feed.status;
  return ok_status();
}

// ---- JPEG ----

struct JpegErrors {
  // Must stay the first member: jpeg_on_error gets a pointer to it and casts that to the whole
  // struct to find `jump`.
  jpeg_error_mgr base;
  std::jmp_buf jump;
};

void jpeg_on_error(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<JpegErrors*>(cinfo->err)->jump, 1); }
// Warnings are dropped and do not stop the decode, so a JPEG that ends early still yields a full
// set of rows.
void jpeg_on_message(j_common_ptr, int) {}

struct JpegJob {
  const Bytes* bytes;
  Feed* feed;
  Size want;
  std::unique_ptr<std::uint8_t[]> row;
  bool sink_failed = false;
};

bool read_jpeg(JpegJob& job, jpeg_decompress_struct& cinfo, JpegErrors& errors) {
  // Set before jpeg_create_decompress, which reports its own failures through error_exit as well.
  if (setjmp(errors.jump)) return false;
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, job.bytes->data(), static_cast<unsigned long>(job.bytes->size()));
  if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) return false;
  // libjpeg turns YCCK into CMYK but neither into RGB, so both go to the sink as four colours.
  const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  cinfo.out_color_space = cmyk ? JCS_CMYK : cinfo.num_components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  // The largest DCT reduction that still leaves at least what is wanted.
  for (unsigned denom : {8u, 4u, 2u, 1u}) {
    // Rounded up as libjpeg rounds its output. A 4000 × 3000 picture wanted at 900 × 600 fails at
    // 1/8 (500 wide) and takes 1/4 (1000 × 750). If more is wanted than the picture has, nothing
    // matches and the default full size stays.
    if ((cinfo.image_width + denom - 1) / denom >= job.want.width &&
        (cinfo.image_height + denom - 1) / denom >= job.want.height) {
      cinfo.scale_num = 1;
      cinfo.scale_denom = denom;
      break;
    }
  }
  jpeg_start_decompress(&cinfo);
  Layout layout;
  // The output sizes and component count are final only after jpeg_start_decompress, which applies
  // the scale and colour space set above.
  layout.width = cinfo.output_width;
  layout.height = cinfo.output_height;
  layout.colours = cinfo.output_components;
  if (layout.colours != 1 && layout.colours != 3 && layout.colours != 4) return false;
  // Adobe's CMYK JPEGs store their samples inverted.
  const bool inverted = cmyk && cinfo.saw_Adobe_marker;
  if (!job.feed->begin(layout)) {
    job.sink_failed = true;
    return false;
  }
  const std::size_t row_bytes = layout.row_bytes();
  job.row.reset(new std::uint8_t[row_bytes]);
  JSAMPROW row = job.row.get();
  while (cinfo.output_scanline < cinfo.output_height) {
    if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) return false;
    if (inverted)
      for (std::size_t i = 0; i < row_bytes; ++i) row[i] = std::uint8_t(255 - row[i]);
    if (!job.feed->rows(row, row_bytes, 1)) {
      job.sink_failed = true;
      return false;
    }
  }
  return true;
}

Status decode_jpeg(const Bytes& bytes, RowSink& sink, Size want) {
  Feed feed{sink};
  JpegJob job{&bytes, &feed, want};
  jpeg_decompress_struct cinfo;
  JpegErrors errors;
  // jpeg_std_error fills in every handler, so the two replacements have to come after it, and all
  // of it before the decompressor is created.
  cinfo.err = jpeg_std_error(&errors.base);
  errors.base.error_exit = jpeg_on_error;
  errors.base.emit_message = jpeg_on_message;
  const bool read = read_jpeg(job, cinfo, errors);
  // Also runs after a longjmp, which is why cinfo lives in this frame and not in read_jpeg's.
  jpeg_destroy_decompress(&cinfo);
  if (job.sink_failed) return feed.status;
  if (!read) return unreadable();
  if (!feed.end()) return feed.status;
  return ok_status();
}

// ---- TIFF ----

Status decode_tiff(const Bytes& bytes, std::size_t index, RowSink& sink) {
  TiffMemory memory{&bytes};
  OwnedTiff tif = open_tiff(memory);
  if (!tif || index > 0xffff || !TIFFSetDirectory(tif.get(), tdir_t(index))) return unreadable();
  char message[1024] = "";
  // Asks whether libtiff can convert this page's sample layout and compression to RGBA before any
  // work is set up.
  if (!TIFFRGBAImageOK(tif.get(), message)) return unreadable();
  TIFFRGBAImage img;
  // The 0 tells libtiff to carry on past strips or tiles that fail to decode instead of giving up
  // on the page.
  if (!TIFFRGBAImageBegin(&img, tif.get(), 0, message)) return unreadable();
  // Declared after `tif` and so destroyed before it: the image state must be released while the
  // handle is still open.
  struct End {
    TIFFRGBAImage* img;
    ~End() { TIFFRGBAImageEnd(img); }
  } end{&img};
  // Has libtiff flip rows and columns into top-left order; what it leaves undone for sideways
  // pages is reported by remaining_turn.
  img.req_orientation = ORIENTATION_TOPLEFT;
  Layout layout;
  layout.width = img.width;
  layout.height = img.height;
  layout.colours = 3;
  layout.alpha = img.alpha != 0;
  if (layout.width == 0 || layout.height == 0) return unreadable();
  // Bands of whole strips (or tile rows) where they fit, so that no strip is
  // decoded more than once.
  std::uint32_t unit = 0;
  if (TIFFIsTiled(tif.get()))
    TIFFGetField(tif.get(), TIFFTAG_TILELENGTH, &unit);
  else
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_ROWSPERSTRIP, &unit);
  const std::size_t rgba_row = std::size_t(layout.width) * 4;
  // At width 4000 a row takes 16,000 bytes, so 268,435,456 / 16,000 allows 16,777 rows. The
  // zero-width test above keeps the division valid.
  const std::uint32_t most = std::uint32_t(std::max<std::size_t>(1, kBandBytes / rgba_row));
  // Strips of 16 rows give a band of 64; a missing rows-per-strip defaults to the largest 32-bit
  // number and gives `most`. The inner max keeps the upper bound from falling below 64, which
  // std::clamp does not allow, and the next line brings the band back under `most` and the
  // picture's height.
  std::uint32_t band = std::clamp<std::uint32_t>(unit, 64, std::max<std::uint32_t>(64, most));
  band = std::min({band, most, layout.height});
  // libtiff turns a bottom-up picture over within each band it is asked
  // for, so the bands are taken from the file's far end.
  const bool bottom_up = img.orientation == ORIENTATION_BOTLEFT || img.orientation == ORIENTATION_BOTRIGHT ||
                         img.orientation == ORIENTATION_LEFTBOT || img.orientation == ORIENTATION_RIGHTBOT;
  std::unique_ptr<std::uint32_t[]> raster(new std::uint32_t[std::size_t(band) * layout.width]);
  std::unique_ptr<std::uint8_t[]> rows(new std::uint8_t[std::size_t(band) * layout.row_bytes()]);
  if (Status begun = sink.begin(layout); !begun) return begun;
  for (std::uint32_t y = 0; y < layout.height; y += band) {
    const std::uint32_t count = std::min(band, layout.height - y);
    // With height 100 and bands of 64, a bottom-up page is read from offset 36 for 64 rows, then
    // from offset 0 for 36, so the sink still gets the top first.
    img.row_offset = int(bottom_up ? layout.height - y - count : y);
    img.col_offset = 0;
    if (!TIFFRGBAImageGet(&img, raster.get(), layout.width, count)) return unreadable();
    std::uint8_t* out = rows.get();
    const std::size_t n = std::size_t(count) * layout.width;
    for (std::size_t i = 0; i < n; ++i) {
      // Each pixel is one packed 32-bit number; the TIFFGet macros take it apart by shifts, so the
      // byte order of the machine does not matter.
      const std::uint32_t p = raster[i];
      *out++ = std::uint8_t(TIFFGetR(p));
      *out++ = std::uint8_t(TIFFGetG(p));
      *out++ = std::uint8_t(TIFFGetB(p));
      if (layout.alpha) *out++ = std::uint8_t(TIFFGetA(p));
    }
    if (Status fed = sink.rows(rows.get(), layout.row_bytes(), count); !fed) return fed;
  }
  return sink.end();
}

// ---- GIF and BMP through GdkPixbuf, HEIF through libheif ----

struct Unref {
  void operator()(gpointer p) const { g_object_unref(p); }
};

Status decode_with_pixbuf(const Bytes& bytes, RowSink& sink) {
  std::unique_ptr<GdkPixbufLoader, Unref> loader(gdk_pixbuf_loader_new());
  const bool written = gdk_pixbuf_loader_write(loader.get(), bytes.data(), bytes.size(), nullptr);
  // Closed even when the write failed, since a loader has to be closed before its last reference
  // goes. Closing also finishes the decode, so its result counts as much as the write's.
  const bool closed = gdk_pixbuf_loader_close(loader.get(), nullptr);
  // The pixbuf belongs to the loader and takes no extra reference, so the loader must live until
  // the sink has had the rows. For an animation this is its static picture.
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (!written || !closed || !pixbuf || gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB ||
      gdk_pixbuf_get_bits_per_sample(pixbuf) != 8)
    return unreadable();
  Layout layout;
  layout.width = std::uint32_t(std::max(0, gdk_pixbuf_get_width(pixbuf)));
  layout.height = std::uint32_t(std::max(0, gdk_pixbuf_get_height(pixbuf)));
  layout.alpha = gdk_pixbuf_get_has_alpha(pixbuf);
  if (layout.width == 0 || layout.height == 0 || gdk_pixbuf_get_n_channels(pixbuf) != layout.channels())
    return unreadable();
  if (Status begun = sink.begin(layout); !begun) return begun;
  // The pixbuf's own stride is passed because its rows may be padded beyond width times channels.
  if (Status fed = sink.rows(gdk_pixbuf_read_pixels(pixbuf), std::size_t(gdk_pixbuf_get_rowstride(pixbuf)),
                             layout.height);
      !fed)
    return fed;
  return sink.end();
}

Status decode_heif(const Bytes& bytes, RowSink& sink) {
  // The pixel limit and the text for exceeding it go along with the request. The sink's begin,
  // rows and end all run inside the callback, where size and pixels are at hand, and their status
  // becomes its result.
  return heic::decode_rgba(
      bytes, kMaxWholePixels, [](heic::Size s) { return too_large_text(Size{s.width, s.height}, kMaxWholePixels); },
      [&](const std::uint8_t* rows, std::size_t stride, heic::Size size) -> Status {
        Layout layout;
        layout.width = size.width;
        layout.height = size.height;
        layout.alpha = true;
        if (Status begun = sink.begin(layout); !begun) return begun;
        if (Status fed = sink.rows(rows, stride, size.height); !fed) return fed;
        return sink.end();
      });
}

}  // namespace

Format sniff(const Bytes& b) {
  static const std::uint8_t png[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (b.size() >= 8 && std::memcmp(b.data(), png, 8) == 0) return Format::Png;
  if (b.size() >= 3 && b[0] == 0xff && b[1] == 0xd8 && b[2] == 0xff) return Format::Jpeg;
  // Little-endian or big-endian mark, then 42 for classic TIFF or 43 for BigTIFF in that same byte
  // order.
  if (b.size() >= 4 && ((b[0] == 'I' && b[1] == 'I' && (b[2] == 42 || b[2] == 43) && b[3] == 0) ||
                        (b[0] == 'M' && b[1] == 'M' && b[2] == 0 && (b[3] == 42 || b[3] == 43))))
    return Format::Tiff;
  if (starts_with(b, "GIF87a") || starts_with(b, "GIF89a")) return Format::Gif;
  // The 26 bytes are what declared_sizes reads of a BMP without checking again: its last field,
  // the height, takes bytes 22 to 25.
  if (b.size() >= 26 && starts_with(b, "BM")) return Format::Bmp;
  if (heic::is_heif(b)) return Format::Heif;
  return Format::Unknown;
}

// Walks the marker segments up to the first scan and gathers frame data, the Adobe mark,
// orientation and colour profile. A damaged segment ends the walk but keeps what was found; only a
// missing frame header makes the result an error.
Result<JpegInfo> jpeg_info(const Bytes& b) {
  if (sniff(b) != Format::Jpeg) return unreadable();
  JpegInfo info;
  int icc_count = 0;
  std::vector<Bytes> icc_pieces;
  std::size_t at = 2;
  while (at + 4 <= b.size()) {
    if (b[at] != 0xff) break;
    const int marker = b[at + 1];
    if (marker == 0xff) {  // fill byte
      // Steps a single byte, since the 0xff just seen as the second byte may itself start the
      // marker.
      ++at;
      continue;
    }
    // These markers stand alone, without a length field.
    if (marker == 0xd8 || (marker >= 0xd0 && marker <= 0xd7) || marker == 0x01) {
      at += 2;
      continue;
    }
    // End of image or start of scan: compressed data follows, which cannot be walked by lengths.
    if (marker == 0xd9 || marker == 0xda) break;
    // The length counts its own two bytes but not the marker. With at = 2 and length 16 the body
    // starts at 6 and ends before 20, which is 14 bytes.
    const std::size_t length = be16(b, at + 2);
    if (length < 2 || at + 2 + length > b.size()) break;
    const std::size_t body = at + 4;
    const std::size_t end = at + 2 + length;
    // 0xc4, 0xc8 and 0xcc lie within the range of frame markers but do not start a frame.
    const bool frame = marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
    if (frame && info.frame < 0 && length >= 8) {
      info.frame = marker - 0xc0;
      info.precision = b[body];
      // The height is stored before the width, hence the swapped offsets.
      info.size = Size{be16(b, body + 3), be16(b, body + 1)};
      info.components = b[body + 5];
    } else if (marker == 0xee && length >= 7 && std::memcmp(b.data() + body, "Adobe", 5) == 0) {
      info.adobe = true;
    } else if (marker == 0xe1 && length >= 8 && std::memcmp(b.data() + body, "Exif\0\0", 6) == 0 &&
               info.orientation == 0) {
      // exif_orientation returns at least 1, so the first Exif block settles the matter even when
      // it lacks the tag.
      info.orientation = exif_orientation(b, body + 6, end);
    } else if (marker == 0xe2 && length >= 16 && std::memcmp(b.data() + body, "ICC_PROFILE\0", 12) == 0) {
      // Piece n of count, numbered from 1.
      const int n = b[body + 12], count = b[body + 13];
      // The first piece fixes the total; pieces that announce another total are ignored, and a
      // repeated number replaces the earlier piece.
      if (icc_count == 0) icc_count = count;
      if (n >= 1 && n <= count && count == icc_count) {
        icc_pieces.resize(std::size_t(count));
        icc_pieces[std::size_t(n - 1)].assign(b.begin() + std::ptrdiff_t(body + 14), b.begin() + std::ptrdiff_t(end));
      }
    }
    at = end;
  }
  if (info.frame < 0) return unreadable();
  if (info.orientation == 0) info.orientation = 1;
  std::size_t icc_size = 0;
  // The profile is kept only if every piece arrived: with 3 announced and the second absent, that
  // slot is empty and icc stays empty. An incomplete or oversized profile is not an error.
  bool whole = icc_count > 0;
  for (const Bytes& piece : icc_pieces) {
    whole = whole && !piece.empty();
    icc_size += piece.size();
  }
  if (whole && icc_size <= kMaxIccBytes)
    for (const Bytes& piece : icc_pieces) info.icc.insert(info.icc.end(), piece.begin(), piece.end());
  return info;
}

namespace {

// zlib data inflated whole, unless it holds more than `limit` bytes.
Bytes inflate_at_most(const std::uint8_t* data, std::size_t size, std::size_t limit) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return {};
  // Room for one byte beyond the limit is what shows that the data exceeds it. For 1000 bytes of
  // input and a larger limit the buffer starts at 4096 + 1.
  Bytes out(std::min<std::size_t>(limit, std::max<std::size_t>(size * 4, 4096)) + 1);
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = uInt(size);
  int r = Z_OK;
  while (r == Z_OK) {
    if (z.total_out == out.size()) {
      // Full at limit + 1 bytes: the loop stops with r still Z_OK, which the test at the end turns
      // into an empty result.
      if (out.size() > limit) break;
      out.resize(std::min(out.size() * 2, limit + 1));
    }
    // Set anew on each round, because resize may have moved the buffer.
    z.next_out = out.data() + z.total_out;
    z.avail_out = uInt(out.size() - z.total_out);
    r = inflate(&z, Z_NO_FLUSH);
  }
  const std::size_t n = z.total_out;
  inflateEnd(&z);
  // Input that ends early leaves the loop with an error code, so a partial profile is not
  // returned.
  if (r != Z_STREAM_END || n > limit) return {};
  out.resize(n);
  return out;
}

// The profile of a PNG's iCCP chunk (a name, a nul, the method 0, zlib
// data), which comes before the first IDAT.
Bytes png_profile(const Bytes& b) {
  std::size_t at = 8;
  while (at + 12 <= b.size()) {
    const std::size_t length = be32(b, at);
    // The 12 bytes are length, type and checksum around the data. The loop condition guarantees
    // they exist, so the subtraction cannot wrap.
    if (length > b.size() - at - 12) break;
    const std::string_view type(reinterpret_cast<const char*>(b.data() + at + 4), 4);
    const std::uint8_t* data = b.data() + at + 8;
    if (type == "IDAT" || type == "IEND") break;
    if (type == "iCCP") {
      // A profile name has at most 79 bytes, so its nul must be among the first 80. For the name
      // "sRGB" the nul is at 4 and the zlib data starts at 6.
      const auto* nul = static_cast<const std::uint8_t*>(std::memchr(data, 0, std::min<std::size_t>(length, 80)));
      if (!nul || std::size_t(nul - data) + 2 > length || nul[1] != 0) return {};
      const std::size_t skip = std::size_t(nul - data) + 2;
      return inflate_at_most(data + skip, length - skip, kMaxIccBytes);
    }
    at += 12 + length;
  }
  return {};
}

Bytes tiff_profile(const Bytes& bytes, std::size_t index) {
  TiffMemory memory{&bytes};
  OwnedTiff tif = open_tiff(memory);
  if (!tif || index > 0xffff || !TIFFSetDirectory(tif.get(), tdir_t(index))) return {};
  std::uint32_t count = 0;
  void* data = nullptr;
  if (!TIFFGetField(tif.get(), TIFFTAG_ICCPROFILE, &count, &data) || !data || count > kMaxIccBytes) return {};
  const auto* p = static_cast<const std::uint8_t*>(data);
  // Copied here because the data belongs to the TIFF handle, which is closed on return.
  return Bytes(p, p + count);
}

// The data of a GIF's "ICCRGBG1012" application extension: sub-blocks of up
// to 255 bytes each, in the blocks that come before or between the images.
Bytes gif_profile(const Bytes& b) {
  if (b.size() < 13) return {};
  std::size_t at = 13;
  // Past the 6-byte signature and 7-byte screen descriptor comes the global colour table, if
  // flagged: low bits of 7 mean 3 << 8 = 768 bytes. `at` may now lie past the end, which the loops
  // test for.
  if (b[10] & 0x80) at += std::size_t(3) << ((b[10] & 7) + 1);
  // Skips a chain of sub-blocks, appending them to `out` when given.
  auto sub_blocks = [&](Bytes* out) {
    while (at < b.size() && b[at] != 0) {
      const std::size_t n = b[at];
      if (n > b.size() - at - 1) return false;
      if (out) {
        if (out->size() + n > kMaxIccBytes) return false;
        out->insert(out->end(), b.begin() + std::ptrdiff_t(at + 1), b.begin() + std::ptrdiff_t(at + 1 + n));
      }
      at += 1 + n;
    }
    // Steps over the zero that ends the chain. If the data ran out instead, `at` becomes size + 1
    // and the result is false.
    ++at;
    return at <= b.size();
  };
  while (at < b.size()) {
    if (b[at] == 0x21 && at + 1 < b.size()) {
      const bool application = b[at + 1] == 0xff;
      at += 2;
      // The identifier is itself a sub-block of 11 bytes, so 12 with its length byte; the
      // profile's sub-blocks follow.
      if (application && at + 12 <= b.size() && b[at] == 11 &&
          std::memcmp(b.data() + at + 1, "ICCRGBG1012", 11) == 0) {
        at += 12;
        Bytes icc;
        return sub_blocks(&icc) ? icc : Bytes{};
      }
      // Works for other extensions too, as their fixed leading block has the same length-and-data
      // form.
      if (!sub_blocks(nullptr)) return {};
    } else if (b[at] == 0x2c && at + 10 <= b.size()) {
      // The image descriptor has 10 bytes with its introducer, the flags last; a local colour
      // table may follow, sized like the global one.
      const std::uint8_t flags = b[at + 9];
      at += 10;
      if (flags & 0x80) at += std::size_t(3) << ((flags & 7) + 1);
      ++at;  // the LZW code size
      if (!sub_blocks(nullptr)) return {};
    } else {
      return {};  // the trailer, or a block it does not know
    }
  }
  return {};
}

// A BMP's profile when its V5 header says "MBED": the profile's offset is
// counted from the start of that header.
Bytes bmp_profile(const Bytes& b) {
  constexpr std::uint32_t kEmbedded = 0x4D424544;  // 'MBED'
  // The file header takes 14 bytes and a V5 header 124. Within that header the colour space is at
  // 56, the profile's offset at 112 and its size at 116.
  if (b.size() < 14 + 124 || le32(b, 14) < 124 || le32(b, 14 + 56) != kEmbedded) return {};
  const std::uint64_t offset = 14 + std::uint64_t(le32(b, 14 + 112));
  const std::uint64_t size = le32(b, 14 + 116);
  // Comparing size with what remains after offset avoids a sum. An offset field of 124 means byte
  // 138, right behind the header.
  if (size == 0 || size > kMaxIccBytes || offset > b.size() || size > b.size() - offset) return {};
  return Bytes(b.begin() + std::ptrdiff_t(offset), b.begin() + std::ptrdiff_t(offset + size));
}

}  // namespace

// An absent, damaged or oversized profile gives empty bytes rather than an error, so the caller
// can't tell these apart. Only TIFF looks at index.
Bytes embedded_profile(const Bytes& bytes, Format format, std::size_t index) {
  switch (format) {
    case Format::Jpeg: {
      auto info = jpeg_info(bytes);
      return info ? std::move(info->icc) : Bytes{};
    }
    case Format::Png: return png_profile(bytes);
    case Format::Tiff: return tiff_profile(bytes, index);
    case Format::Gif: return gif_profile(bytes);
    case Format::Bmp: return bmp_profile(bytes);
    case Format::Heif: return heic::colour_profile(bytes, kMaxIccBytes);
    case Format::Unknown: break;
  }
  return {};
}

std::string too_large_text(Size size, std::uint64_t limit) {
  // The limit is shown in whole megapixels, rounded down.
  return "This image is too large to convert: it is " + std::to_string(size.width) + " × " +
         std::to_string(size.height) + " pixels, and images of up to " + std::to_string(limit / 1'000'000) +
         " megapixels (" + std::to_string(kMaxSide) + " pixels a side) can be converted.";
}

// Gives one size per TIFF page and a single size for other formats, each within the limits. The
// format must be the one sniff found for these bytes, as the BMP branch depends on the length
// checked there.
Result<std::vector<Size>> declared_sizes(const Bytes& b, Format format) {
  std::vector<Size> sizes;
  switch (format) {
    case Format::Png:
      // IHDR is the first chunk: 8 bytes of signature and 4 of length put its type at 12, the
      // width at 16 and the height at 20.
      if (b.size() < 24 || std::memcmp(b.data() + 12, "IHDR", 4) != 0) return unreadable();
      sizes.push_back(Size{be32(b, 16), be32(b, 20)});
      break;
    case Format::Jpeg: {
      auto header = jpeg_info(b);
      if (!header) return Error{header.error()};
      // A progressive JPEG is decoded whole.
      if (progressive(*header)) {
        // Heif is passed only to pick the whole-picture limit. The ordinary JPEG check still
        // follows at the end.
        if (Status fits = check_size(header->size, Format::Heif); !fits) return Error{fits.error()};
      }
      sizes.push_back(header->size);
      break;
    }
    case Format::Tiff: {
      auto pages = tiff_sizes(b);
      if (!pages) return Error{pages.error()};
      sizes = std::move(pages).value();
      break;
    }
    case Format::Gif:
      if (b.size() < 10) return unreadable();
      sizes.push_back(Size{le16(b, 6), le16(b, 8)});
      break;
    case Format::Bmp: {
      const std::uint32_t header = le32(b, 14);
      // A 12-byte header is the oldest kind, with 16-bit sides; later ones have signed 32-bit
      // sides.
      if (header == 12) {
        sizes.push_back(Size{le16(b, 18), le16(b, 20)});
      } else {
        const auto w = std::int32_t(le32(b, 18));
        const auto h = std::int32_t(le32(b, 22));
        // A negative height marks rows stored from the top, so -480 means 480. INT32_MIN is
        // refused because it cannot be negated.
        if (w <= 0 || h == 0 || h == INT32_MIN) return unreadable();
        sizes.push_back(Size{std::uint32_t(w), std::uint32_t(h < 0 ? -h : h)});
      }
      break;
    }
    case Format::Heif: {
      auto size = heic::declared_size(b);
      if (!size) return Error{size.error()};
      sizes.push_back(Size{size->width, size->height});
      break;
    }
    case Format::Unknown:
      return unreadable();
  }
  // A single page outside the limits fails the whole file.
  for (const Size& s : sizes)
    if (Status fits = check_size(s, format); !fits) return Error{fits.error()};
  return sizes;
}

// `want` lets PNG and JPEG deliver fewer pixels than the file holds; the other decoders take no
// such hint and send full size. The sink must go by the layout it gets in begin, not by the
// declared size.
Status decode(const Bytes& bytes, Format format, std::size_t index, RowSink& sink, Size want) {
  // Only TIFF has pages here, so a later index is an error for the rest rather than the first
  // picture again.
  if (index > 0 && format != Format::Tiff) return unreadable();
  switch (format) {
    case Format::Png: return decode_png(bytes, sink, want);
    case Format::Jpeg: return decode_jpeg(bytes, sink, want);
    case Format::Tiff: return decode_tiff(bytes, index, sink);
    case Format::Gif:
    case Format::Bmp: return decode_with_pixbuf(bytes, sink);
    case Format::Heif: return decode_heif(bytes, sink);
    case Format::Unknown: break;
  }
  return unreadable();
}

}  // namespace qv::create::images
