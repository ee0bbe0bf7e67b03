#include "codec/png.h"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace qv::codec {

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

namespace {

// Filtered bytes per deflate call: small enough to stay in cache. Also the
// least the output grows by.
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

}  // namespace

bool is_grey(const PixelView& px) {
  const int n = px.components;
  if (n < 3) return true;
  for (std::uint32_t y = 0; y < px.height; ++y) {
    const std::uint8_t* p = px.samples + y * px.stride;
    std::uint8_t differs = 0;
    for (std::uint32_t x = 0; x < px.width; ++x, p += n) differs |= std::uint8_t((p[0] ^ p[1]) | (p[0] ^ p[2]));
    if (differs) return false;
  }
  return true;
}

// One thread's buffers, reused from image to image.
struct PngWriter::Workspace {
  Scratch band;       // filtered scanlines waiting for deflate
  Scratch level_buf;  // ISA-L's working memory for levels above 0
  Scratch out;        // the PNG as it is written, copied out once finished
  isal_zstream stream;
  bool busy = false;  // a writer on this thread holds them
};

namespace {

// On the heap: ISA-L's stream state is 80 kB, which as a thread_local
// object would be set up for every thread of the process, encoding or not.
PngWriter::Workspace& thread_workspace() {
  thread_local std::unique_ptr<PngWriter::Workspace> w;
  if (!w) w = std::make_unique<PngWriter::Workspace>();
  return *w;
}

// The most output room a thread keeps for its next image.
constexpr std::size_t kKeptOutput = std::size_t(4) << 20;

constexpr std::size_t kIdat = 8 + 25;  // where IDAT starts: signature, IHDR

}  // namespace

PngWriter::PngWriter() = default;

PngWriter::~PngWriter() {
  if (w_ && !own_) w_->busy = false;
}

Status PngWriter::begin(std::uint32_t width, std::uint32_t height, int in_n, int out_n, int level) {
  if (width == 0 || height == 0) return Error{"empty image"};
  if (in_n != 1 && in_n != 3 && in_n != 4)
    return Error{"unsupported pixel layout (" + std::to_string(in_n) + " components)"};
  bool same = in_n == out_n;
  if (!same && !(out_n == 4 && in_n != 4) && !(out_n == 3 && in_n == 4) && !(out_n == 1 && in_n != 1))
    return Error{"unsupported output layout (" + std::to_string(out_n) + " components)"};
  if (width > 0x7fffffffu || height > 0x7fffffffu) return Error{"image too large for PNG"};
  if (level < 0 || level > ISAL_DEF_MAX_LEVEL)
    return Error{"unsupported compression level " + std::to_string(level)};
  try {
    if (!w_) {
      Workspace& mine = thread_workspace();
      if (mine.busy) {
        own_ = std::make_unique<Workspace>();
        w_ = own_.get();
      } else {
        mine.busy = true;
        w_ = &mine;
      }
    }
    Workspace& w = *w_;
    width_ = width;
    height_ = height;
    in_n_ = in_n;
    out_n_ = out_n;
    rows_in_ = 0;
    band_used_ = 0;
    line_bytes_ = std::size_t(width) * out_n;
    const std::size_t row_bytes = 1 + line_bytes_;
    band_rows_ = std::max<std::size_t>(1, kBandBytes / row_bytes);
    w.band.reserve(band_rows_ * row_bytes);

    // Header chunks, then IDAT, which grows as deflate writes it, in the
    // thread's buffer (never zero-filled). Deflate is given room in the same
    // steps whatever the buffer holds already: its output depends on them.
    out_room_ = kIdat + 8 + std::min<std::size_t>(row_bytes * height / 8, kBandBytes) + 4096;
    std::uint8_t* out = w.out.reserve(out_room_);
    static const std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::memcpy(out, signature, 8);
    std::uint8_t* h = out + 16;
    put_u32(h, width);
    put_u32(h + 4, height);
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
    written_ = kIdat + 8;
    s.next_out = out + written_;
    s.avail_out = std::uint32_t(std::min<std::size_t>(out_room_ - written_, 1u << 30));
  } catch (const std::bad_alloc&) {
    return Error{"out of memory"};
  }
  started_ = true;
  return ok_status();
}

Status PngWriter::deflate_band(bool last) {
  Workspace& w = *w_;
  isal_zstream& s = w.stream;
  s.next_in = w.band.data.get();
  s.avail_in = std::uint32_t(band_used_);
  s.end_of_stream = last;
  for (;;) {
    if (isal_deflate(&s) != COMP_OK) return Error{"deflate failed"};
    written_ = std::size_t(s.next_out - w.out.data.get());
    bool done = last ? s.internal_state.state == ZSTATE_END : s.avail_in == 0;
    if (done) break;
    if (s.avail_out == 0) {
      out_room_ += std::max<std::size_t>(out_room_ / 2, kBandBytes);
      std::uint8_t* out = w.out.reserve(out_room_, written_);
      s.next_out = out + written_;
      s.avail_out = std::uint32_t(std::min<std::size_t>(out_room_ - written_, 1u << 30));
    }
  }
  band_used_ = 0;
  return ok_status();
}

Status PngWriter::add(const PixelView& px) {
  if (!started_) return Error{"no image begun"};
  if (!px.samples || px.width != width_ || px.components != in_n_)
    return Error{"rows do not match the image"};
  if (px.stride < std::size_t(px.width) * px.components) return Error{"row stride too small"};
  if (px.height > height_ - rows_in_) return Error{"more rows than the image has"};
  try {
    const std::size_t row_bytes = 1 + line_bytes_;
    for (std::uint32_t y = 0; y < px.height; ++y) {
      const std::uint8_t* src = px.samples + std::size_t(y) * px.stride;
      std::uint8_t* dst = w_->band.data.get() + band_used_;
      if (in_n_ == out_n_) {
        filter_none(src, line_bytes_, dst);
      } else {
        *dst = 0;
        convert_row(src, in_n_, out_n_, width_, dst + 1);
      }
      band_used_ += row_bytes;
      ++rows_in_;
      bool last = rows_in_ == height_;
      if (last || band_used_ == band_rows_ * row_bytes) {
        if (Status s = deflate_band(last); !s) {
          started_ = false;
          return s;
        }
      }
    }
  } catch (const std::bad_alloc&) {
    started_ = false;
    return Error{"out of memory"};
  }
  return ok_status();
}

Result<Bytes> PngWriter::finish() {
  if (!started_) return Error{"no image begun"};
  started_ = false;
  if (rows_in_ != height_) return Error{"the image is missing rows"};
  try {
    std::size_t idat_len = written_ - kIdat - 8;
    std::uint8_t* out = w_->out.reserve(written_ + 12 + 12, written_);
    std::size_t end = seal_chunk(out, kIdat, idat_len, "IDAT");
    end = seal_chunk(out, end, 0, "IEND");
    Bytes png(out, out + end);
    // A thread keeps room for an ordinary page's PNG, not for its largest.
    if (w_->out.capacity > kKeptOutput) w_->out = Scratch{};
    return png;
  } catch (const std::bad_alloc&) {
    return Error{"out of memory"};
  }
}

Result<Bytes> encode_png(const PixelView& px, PngColour colour, int level) {
  if (!px.samples || px.width == 0 || px.height == 0) return Error{"empty image"};
  if (px.components != 1 && px.components != 3 && px.components != 4)
    return Error{"unsupported pixel layout (" + std::to_string(px.components) + " components)"};
  if (px.stride < std::size_t(px.width) * px.components) return Error{"row stride too small"};
  int out_n = px.components;
  if (colour == PngColour::Rgba) out_n = 4;
  const bool compact = colour == PngColour::Compact || colour == PngColour::Least;
  if (compact && px.components == 4 && all_opaque(px)) out_n = 3;
  if (colour == PngColour::Least && out_n == 3 && is_grey(px)) out_n = 1;
  PngWriter writer;
  if (Status s = writer.begin(px.width, px.height, px.components, out_n, level); !s) return Error{s.error()};
  if (Status s = writer.add(px); !s) return Error{s.error()};
  return writer.finish();
}

}  // namespace qv::codec
