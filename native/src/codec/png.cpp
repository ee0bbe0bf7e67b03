#include "codec/png.h"

#include <libdeflate.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace qv::codec {

namespace {

struct CompressorDeleter {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

// One compressor a thread and level, reused across images.
libdeflate_compressor* compressor_for(int level) {
  thread_local std::unique_ptr<libdeflate_compressor, CompressorDeleter> cached;
  thread_local int cached_level = -1;
  if (!cached || cached_level != level) {
    cached.reset(libdeflate_alloc_compressor(level));
    cached_level = cached ? level : -1;
  }
  return cached.get();
}

void put_u32(std::uint8_t* p, std::uint32_t v) {
  p[0] = std::uint8_t(v >> 24);
  p[1] = std::uint8_t(v >> 16);
  p[2] = std::uint8_t(v >> 8);
  p[3] = std::uint8_t(v);
}

// Appends a chunk whose data is already in place after its 8-byte header.
void seal_chunk(Bytes& out, std::size_t start, const char type[4]) {
  std::size_t len = out.size() - start - 8;
  put_u32(&out[start], std::uint32_t(len));
  std::memcpy(&out[start + 4], type, 4);
  std::uint32_t crc = libdeflate_crc32(0, &out[start + 4], len + 4);
  out.resize(out.size() + 4);
  put_u32(&out[out.size() - 4], crc);
}

// Writes one filtered scanline: filter "Sub" on the output layout.
void filter_row(const std::uint8_t* src, int in_n, int out_n, std::uint32_t width,
                std::uint8_t* dst) {
  *dst++ = 1;  // Sub
  if (in_n == out_n) {
    std::size_t bytes = std::size_t(width) * out_n;
    for (int i = 0; i < out_n && std::size_t(i) < bytes; ++i) dst[i] = src[i];
    for (std::size_t i = out_n; i < bytes; ++i) dst[i] = std::uint8_t(src[i] - src[i - out_n]);
    return;
  }
  // Expansion to RGBA with opaque alpha; Sub of a constant alpha is 0.
  std::uint8_t pr = 0, pg = 0, pb = 0;
  for (std::uint32_t x = 0; x < width; ++x) {
    std::uint8_t r, g, b;
    if (in_n == 1) {
      r = g = b = src[x];
    } else {
      r = src[x * in_n];
      g = src[x * in_n + 1];
      b = src[x * in_n + 2];
    }
    dst[0] = std::uint8_t(r - pr);
    dst[1] = std::uint8_t(g - pg);
    dst[2] = std::uint8_t(b - pb);
    dst[3] = x == 0 ? 255 : 0;
    pr = r;
    pg = g;
    pb = b;
    dst += 4;
  }
}

}  // namespace

Result<Bytes> encode_png(const PixelView& px, PngColour colour, int level) {
  if (!px.samples || px.width == 0 || px.height == 0)
    return Error{"empty image"};
  if (px.components != 1 && px.components != 3 && px.components != 4)
    return Error{"unsupported pixel layout (" + std::to_string(px.components) + " components)"};
  if (px.width > 0x7fffffffu || px.height > 0x7fffffffu)
    return Error{"image too large for PNG"};
  int out_n = colour == PngColour::Rgba ? 4 : px.components;
  if (px.components == 4) out_n = 4;
  if (px.stride < std::size_t(px.width) * px.components) return Error{"row stride too small"};

  try {
    std::size_t row_bytes = 1 + std::size_t(px.width) * out_n;
    std::size_t raw_size = row_bytes * px.height;
    Bytes raw(raw_size);
    for (std::uint32_t y = 0; y < px.height; ++y)
      filter_row(px.samples + y * px.stride, px.components, out_n, px.width, &raw[y * row_bytes]);

    libdeflate_compressor* c = compressor_for(level);
    if (!c) return Error{"out of memory"};
    std::size_t bound = libdeflate_zlib_compress_bound(c, raw_size);

    static const std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    Bytes out;
    out.reserve(8 + 25 + 12 + bound + 12);
    out.insert(out.end(), signature, signature + 8);

    std::size_t ihdr = out.size();
    out.resize(out.size() + 8 + 13);
    std::uint8_t* h = &out[ihdr + 8];
    put_u32(h, px.width);
    put_u32(h + 4, px.height);
    h[8] = 8;  // bit depth
    h[9] = out_n == 1 ? 0 : out_n == 3 ? 2 : 6;
    h[10] = h[11] = h[12] = 0;  // deflate, adaptive filtering, no interlace
    seal_chunk(out, ihdr, "IHDR");

    std::size_t idat = out.size();
    out.resize(out.size() + 8 + bound);
    std::size_t written = libdeflate_zlib_compress(c, raw.data(), raw_size, &out[idat + 8], bound);
    if (written == 0) return Error{"deflate failed"};
    out.resize(idat + 8 + written);
    seal_chunk(out, idat, "IDAT");

    std::size_t iend = out.size();
    out.resize(out.size() + 8);
    seal_chunk(out, iend, "IEND");
    return out;
  } catch (const std::bad_alloc&) {
    return Error{"out of memory"};
  }
}

}  // namespace qv::codec
