/*
 * Encodes grey or RGB pixels as a JPEG in memory through libjpeg. The view is checked first, then
 * its rows are handed over one at a time without copying the picture. A fatal libjpeg error jumps
 * back into the encoder, which returns the library's message as an Error.
 */
#include "codec/jpeg.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>

namespace qv::codec {

namespace {

struct ErrorManager {
  // Must stay first: on_error casts the library's pointer to this member back to the whole struct.
  jpeg_error_mgr base;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void on_error(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  // libjpeg does not allow this handler to return; its default one ends the process.
  std::longjmp(err->jump, 1);
}

bool valid(const PixelView& p) {
  return p.samples && p.width > 0 && p.height > 0 && (p.components == 1 || p.components == 3) &&
         p.stride >= std::size_t(p.width) * std::size_t(p.components);
}

}  // namespace

Result<Bytes> encode_jpeg(const PixelView& pixels, int requested_quality, std::uint32_t dpi) {
  if (!valid(pixels)) return Error{"jpeg: the image must be 8-bit grey or RGB with a size"};
  if (pixels.width > JPEG_MAX_DIMENSION || pixels.height > JPEG_MAX_DIMENSION)
    return Error{"jpeg: the image is too large for JPEG"};
  const int quality = std::clamp(requested_quality, 1, 100);

  jpeg_compress_struct cinfo;
  ErrorManager err;
  unsigned char* out = nullptr;
  unsigned long out_size = 0;
  cinfo.err = jpeg_std_error(&err.base);
  err.base.error_exit = on_error;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    std::free(out);
    return Error{std::string("jpeg: ") + err.message};
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, &out, &out_size);
  cinfo.image_width = pixels.width;
  cinfo.image_height = pixels.height;
  cinfo.input_components = pixels.components;
  cinfo.in_color_space = pixels.components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  // Reads in_color_space and resets quality and density, so it must run between them.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  // The density fields hold 16 bits: 65536 would wrap to 0, so a larger dpi is not stored.
  if (dpi > 0 && dpi <= 0xffff) {
    cinfo.density_unit = 1;
    cinfo.X_density = cinfo.Y_density = std::uint16_t(dpi);
  }
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(pixels.samples + std::size_t(cinfo.next_scanline) * pixels.stride);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  // out_size is final only after jpeg_finish_compress.
  Bytes bytes(out, out + out_size);
  std::free(out);
  return bytes;
}

}  // namespace qv::codec
