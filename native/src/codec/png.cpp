#include "codec/png.h"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace qv::codec {

namespace {

// A growable byte buffer that is never zero-filled; growing keeps the first
// `keep` bytes.
struct Scratch {
  std::unique_ptr<std::uint8_t[]> data;
  std::size_t capacity = 0;

  std::uint8_t* reserve(std::size_t need, std::size_t keep = 0) {
    if (need > capacity) {
      std::size_t grown = std::max(need, capacity + capacity / 2);
      std::unique_ptr<std::uint8_t[]> bigger(new std::uint8_t[grown]);
      if (keep) std::memcpy(bigger.get(), data.get(), keep);
      data = std::move(bigger);
      capacity = grown;
    }
    return data.get();
  }
};

// One thread's buffers, reused from image to image.
struct Workspace {
  Scratch band;       // filtered scanlines waiting for deflate
  Scratch lines;      // two converted rows, when the output layout differs
  Scratch out;        // the PNG being built
  Scratch level_buf;  // ISA-L's working memory for levels above 0
  isal_zstream stream;
};

// On the heap: ISA-L's stream state is 80 kB, which as a thread_local
// object would be set up for every thread of the process, encoding or not.
Workspace& workspace() {
  thread_local std::unique_ptr<Workspace> w;
  if (!w) w = std::make_unique<Workspace>();
  return *w;
}

// Filtered bytes per deflate call: small enough to stay in cache.
constexpr std::size_t kBandBytes = 256 * 1024;

std::size_t level_buf_size(int level) {
  switch (level) {
    case 1: return ISAL_DEF_LVL1_DEFAULT;
    case 2: return ISAL_DEF_LVL2_DEFAULT;
    case 3: return ISAL_DEF_LVL3_DEFAULT;
    default: return 0;
  }
}

void put_u32(std::uint8_t* p, std::uint32_t v) {
  p[0] = std::uint8_t(v >> 24);
  p[1] = std::uint8_t(v >> 16);
  p[2] = std::uint8_t(v >> 8);
  p[3] = std::uint8_t(v);
}

// Fills in the length, type and CRC of a chunk whose data is in place after
// its 8-byte header; returns the end of the chunk.
std::size_t seal_chunk(std::uint8_t* base, std::size_t start, std::size_t len, const char type[4]) {
  put_u32(base + start, std::uint32_t(len));
  std::memcpy(base + start + 4, type, 4);
  std::uint32_t crc = crc32_gzip_refl(0, base + start + 4, len + 4);
  put_u32(base + start + 8 + len, crc);
  return start + 12 + len;
}

// Converts one row between layouts: grey or RGB to RGBA with opaque alpha,
// RGBA to RGB, or grey RGB(A) to grey.
void convert_row(const std::uint8_t* src, int in_n, int out_n, std::uint32_t width,
                 std::uint8_t* dst) {
  for (std::uint32_t x = 0; x < width; ++x, src += in_n, dst += out_n) {
    if (out_n == 1) {
      dst[0] = src[0];
      continue;
    }
    if (in_n == 1) {
      dst[0] = dst[1] = dst[2] = src[0];
    } else {
      dst[0] = src[0];
      dst[1] = src[1];
      dst[2] = src[2];
    }
    if (out_n == 4) dst[3] = 255;
  }
}

// Writes one scanline with filter None. On rendered pages (flat colour,
// sharp text) it compresses better than the predicting filters, and costs a
// copy.
void filter_none(const std::uint8_t* line, std::size_t bytes, std::uint8_t* dst) {
  *dst++ = 0;
  std::memcpy(dst, line, bytes);
}

bool all_opaque(const PixelView& px) {
  for (std::uint32_t y = 0; y < px.height; ++y) {
    const std::uint8_t* row = px.samples + y * px.stride;
    std::uint8_t all = 255;
    for (std::uint32_t x = 0; x < px.width; ++x) all &= row[x * 4 + 3];
    if (all != 255) return false;
  }
  return true;
}

// Whether every pixel of an RGB(A) view has equal red, green and blue.
bool all_grey(const PixelView& px) {
  const int n = px.components;
  for (std::uint32_t y = 0; y < px.height; ++y) {
    const std::uint8_t* p = px.samples + y * px.stride;
    std::uint8_t differs = 0;
    for (std::uint32_t x = 0; x < px.width; ++x, p += n) differs |= std::uint8_t((p[0] ^ p[1]) | (p[0] ^ p[2]));
    if (differs) return false;
  }
  return true;
}

}  // namespace

Result<Bytes> encode_png(const PixelView& px, PngColour colour, int level) {
  if (!px.samples || px.width == 0 || px.height == 0)
    return Error{"empty image"};
  if (px.components != 1 && px.components != 3 && px.components != 4)
    return Error{"unsupported pixel layout (" + std::to_string(px.components) + " components)"};
  if (px.width > 0x7fffffffu || px.height > 0x7fffffffu)
    return Error{"image too large for PNG"};
  if (level < 0 || level > ISAL_DEF_MAX_LEVEL)
    return Error{"unsupported compression level " + std::to_string(level)};
  if (px.stride < std::size_t(px.width) * px.components) return Error{"row stride too small"};
  int in_n = px.components;
  int out_n = in_n;
  if (colour == PngColour::Rgba) out_n = 4;
  const bool compact = colour == PngColour::Compact || colour == PngColour::Least;
  if (compact && in_n == 4 && all_opaque(px)) out_n = 3;
  if (colour == PngColour::Least && out_n == 3 && all_grey(px)) out_n = 1;

  try {
    Workspace& w = workspace();
    std::size_t line_bytes = std::size_t(px.width) * out_n;
    std::size_t row_bytes = 1 + line_bytes;
    std::size_t band_rows = std::max<std::size_t>(1, kBandBytes / row_bytes);
    std::uint8_t* band = w.band.reserve(band_rows * row_bytes);
    std::uint8_t* line = in_n == out_n ? nullptr : w.lines.reserve(line_bytes);

    // Header chunks, then IDAT, which grows as deflate writes it.
    constexpr std::size_t kIdat = 8 + 25;
    std::size_t capacity = kIdat + 8 + row_bytes * px.height / 8 + 4096;
    std::uint8_t* out = w.out.reserve(capacity);
    static const std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::memcpy(out, signature, 8);
    std::uint8_t* h = out + 16;
    put_u32(h, px.width);
    put_u32(h + 4, px.height);
    h[8] = 8;  // bit depth
    h[9] = out_n == 1 ? 0 : out_n == 3 ? 2 : 6;
    h[10] = h[11] = h[12] = 0;  // deflate, adaptive filtering, no interlace
    seal_chunk(out, 8, 13, "IHDR");

    isal_zstream& s = w.stream;
    isal_deflate_init(&s);
    s.level = std::uint32_t(level);
    s.level_buf_size = std::uint32_t(level_buf_size(level));
    s.level_buf = s.level_buf_size ? w.level_buf.reserve(s.level_buf_size) : nullptr;
    s.gzip_flag = IGZIP_ZLIB;
    std::size_t written = kIdat + 8;
    s.next_out = out + written;
    s.avail_out = std::uint32_t(std::min<std::size_t>(w.out.capacity - written, 1u << 30));

    for (std::uint32_t y0 = 0; y0 < px.height;) {
      std::uint32_t rows = std::uint32_t(std::min<std::size_t>(band_rows, px.height - y0));
      for (std::uint32_t r = 0; r < rows; ++r) {
        const std::uint8_t* src = px.samples + std::size_t(y0 + r) * px.stride;
        if (line) {
          convert_row(src, in_n, out_n, px.width, line);
          src = line;
        }
        filter_none(src, line_bytes, band + r * row_bytes);
      }
      y0 += rows;
      s.next_in = band;
      s.avail_in = std::uint32_t(rows * row_bytes);
      s.end_of_stream = y0 == px.height;
      for (;;) {
        if (isal_deflate(&s) != COMP_OK) return Error{"deflate failed"};
        written = std::size_t(s.next_out - w.out.data.get());
        bool done = s.end_of_stream ? s.internal_state.state == ZSTATE_END : s.avail_in == 0;
        if (done) break;
        if (s.avail_out == 0) {
          out = w.out.reserve(w.out.capacity * 2, written);
          s.next_out = out + written;
          s.avail_out = std::uint32_t(std::min<std::size_t>(w.out.capacity - written, 1u << 30));
        }
      }
    }

    std::size_t idat_len = written - kIdat - 8;
    out = w.out.reserve(written + 12 + 12, written);
    std::size_t end = seal_chunk(out, kIdat, idat_len, "IDAT");
    end = seal_chunk(out, end, 0, "IEND");
    return Bytes(out, out + end);
  } catch (const std::bad_alloc&) {
    return Error{"out of memory"};
  }
}

}  // namespace qv::codec
