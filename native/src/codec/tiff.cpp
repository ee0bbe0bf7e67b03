/*
 * Turns 8-bit grey or RGB pixels into a TIFF built wholly in memory. encode_tiff opens libtiff on
 * a MemoryFile, and the mem_ callbacks serve the library's reads, writes and seeks from that
 * buffer. Rows go in from the top, and closing the handle completes the bytes before they are
 * moved out. Error text takes its own path, from libtiff's handler through last_error into the
 * returned Error.
 */
#include "codec/jpeg.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include <tiffio.h>

namespace qv::codec {

namespace {

// A growing in-memory file for libtiff.
struct MemoryFile {
  Bytes data;
  toff_t pos = 0;
};

tsize_t mem_read(thandle_t h, tdata_t buf, tsize_t size) {
  auto* f = static_cast<MemoryFile*>(h);
  if (f->pos >= f->data.size()) return 0;
  tsize_t n = std::min<tsize_t>(size, tsize_t(f->data.size() - f->pos));
  std::memcpy(buf, f->data.data() + f->pos, std::size_t(n));
  f->pos += toff_t(n);
  return n;
}

// Grows the data only when the write ends past it: 4 bytes at pos 8 of 10 make it 12, while a
// write inside it overwrites in place. A failed allocation becomes -1, as an exception must not
// unwind through libtiff's C code.
tsize_t mem_write(thandle_t h, tdata_t buf, tsize_t size) {
  auto* f = static_cast<MemoryFile*>(h);
  try {
    if (f->pos + toff_t(size) > f->data.size()) f->data.resize(std::size_t(f->pos + toff_t(size)));
  } catch (const std::bad_alloc&) {
    return -1;
  }
  std::memcpy(f->data.data() + f->pos, buf, std::size_t(size));
  f->pos += toff_t(size);
  return size;
}

// A position past the end is allowed: mem_read then gives 0, and mem_write grows the data to reach
// it.
toff_t mem_seek(thandle_t h, toff_t off, int whence) {
  auto* f = static_cast<MemoryFile*>(h);
  if (whence == SEEK_SET) f->pos = off;
  else if (whence == SEEK_CUR) f->pos += off;
  else f->pos = toff_t(f->data.size()) + off;
  return f->pos;
}

int mem_close(thandle_t) { return 0; }
toff_t mem_size(thandle_t h) { return static_cast<MemoryFile*>(h)->data.size(); }
int mem_map(thandle_t, tdata_t*, toff_t*) { return 0; }
void mem_unmap(thandle_t, tdata_t, toff_t) {}

// Per thread, because the handler is process-wide and encodes on different threads must not mix
// their messages.
thread_local std::string last_error;

void on_error(const char* module, const char* fmt, va_list ap) {
  char text[512];
  std::vsnprintf(text, sizeof text, fmt, ap);
  last_error = module ? std::string(module) + ": " + text : std::string(text);
}

}  // namespace

Result<Bytes> encode_tiff(const PixelView& pixels, std::uint32_t dpi) {
  if (!pixels.samples || pixels.width == 0 || pixels.height == 0 ||
      (pixels.components != 1 && pixels.components != 3) ||
      pixels.stride < std::size_t(pixels.width) * std::size_t(pixels.components))
    return Error{"tiff: the image must be 8-bit grey or RGB with a size"};
  static const bool handlers_set = [] {
    TIFFSetErrorHandler(on_error);
    TIFFSetWarningHandler(nullptr);
    return true;
  }();
  (void)handlers_set;
  last_error.clear();

  MemoryFile file;
  TIFF* tif = TIFFClientOpen("page.tif", "w", &file, mem_read, mem_write, mem_seek, mem_close, mem_size,
                             mem_map, mem_unmap);
  if (!tif) return Error{"tiff: " + (last_error.empty() ? std::string("could not start the file") : last_error)};
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, pixels.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, pixels.height);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, pixels.components);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, pixels.components == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
  // Set after the width, samples and bits, as the default strip is worked out from the row size.
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
  if (dpi > 0) {
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, float(dpi));
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, float(dpi));
  }
  bool ok = true;
  for (std::uint32_t y = 0; y < pixels.height && ok; ++y)
    ok = TIFFWriteScanline(tif, const_cast<std::uint8_t*>(pixels.samples + std::size_t(y) * pixels.stride), y, 0) >= 0;
  // Closing writes out buffered rows and the directory, so it comes before file.data is taken; it
  // also frees the handle after a failed row.
  TIFFClose(tif);
  if (!ok) return Error{"tiff: " + (last_error.empty() ? std::string("could not write the image") : last_error)};
  return std::move(file.data);
}

}  // namespace qv::codec
