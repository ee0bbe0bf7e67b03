/*
 * Reads the primary image of a HEIF file held in memory: its declared size, its ICC profile or its
 * pixels. Those three start from open_primary, which parses the file and hands over a context and
 * an image handle that free themselves. Decoding checks the declared size against the caller's
 * limit first, then the size of the decoded plane, and only then passes the rows on.
 */
#include "heic/heic.h"

#include <libheif/heif.h>

#include <algorithm>
#include <memory>
#include <string>

namespace qv::heic {

namespace {

struct ContextFree {
  void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HandleFree {
  void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct ImageFree {
  void operator()(heif_image* i) const { heif_image_release(i); }
};

// The static local runs heif_init once, even when several threads arrive together; the later calls
// only read the flag.
void init_once() {
  static const bool done = [] {
    heif_init(nullptr);
    return true;
  }();
  (void)done;
}

// The file read and its primary image's handle; the bytes outlive both.
struct Primary {
  // Members are destroyed in reverse order, so the handle is released before its context.
  std::unique_ptr<heif_context, ContextFree> ctx;
  std::unique_ptr<heif_image_handle, HandleFree> handle;
};

Result<Primary> open_primary(const Bytes& bytes) {
  init_once();
  if (bytes.size() < 12) return err(kImageUnreadable);
  Primary p;
  p.ctx.reset(heif_context_alloc());
  if (!p.ctx) return err(kImageUnreadable);
  // libheif reads straight from the caller's buffer, so `bytes` must stay unchanged and alive as
  // long as the Primary is used.
  if (heif_context_read_from_memory_without_copy(p.ctx.get(), bytes.data(), bytes.size(), nullptr).code !=
      heif_error_Ok)
    return err(kImageUnreadable);
  heif_image_handle* raw_handle = nullptr;
  if (heif_context_get_primary_image_handle(p.ctx.get(), &raw_handle).code != heif_error_Ok)
    return err(kImageUnreadable);
  p.handle.reset(raw_handle);
  return p;
}

}  // namespace

bool is_heif(const Bytes& bytes) {
  if (bytes.size() < 12) return false;
  init_once();
  // Capping the length at 64 also keeps the cast to int from overflowing on a huge file. A HEIF
  // brand that libheif knows but cannot decode counts as a no.
  return heif_check_filetype(bytes.data(), int(std::min<std::size_t>(bytes.size(), 64))) == heif_filetype_yes_supported;
}

Result<Size> declared_size(const Bytes& bytes) {
  auto primary = open_primary(bytes);
  if (!primary) return Error{primary.error()};
  const int width = heif_image_handle_get_width(primary->handle.get());
  const int height = heif_image_handle_get_height(primary->handle.get());
  // Checked while still signed: a negative value would become a huge unsigned side.
  if (width <= 0 || height <= 0) return err(kImageUnreadable);
  return Size{std::uint32_t(width), std::uint32_t(height)};
}

Bytes colour_profile(const Bytes& bytes, std::size_t at_most) {
  auto primary = open_primary(bytes);
  if (!primary) return {};
  const heif_color_profile_type type = heif_image_handle_get_color_profile_type(primary->handle.get());
  if (type != heif_color_profile_type_prof && type != heif_color_profile_type_rICC) return {};
  const std::size_t size = heif_image_handle_get_raw_color_profile_size(primary->handle.get());
  // The limit is applied before the buffer is allocated, since the size comes from the file.
  if (size == 0 || size > at_most) return {};
  Bytes icc(size);
  if (heif_image_handle_get_raw_color_profile(primary->handle.get(), icc.data()).code != heif_error_Ok) return {};
  return icc;
}

Status decode_rgba(const Bytes& bytes, std::uint64_t refuse_above, const std::function<std::string(Size)>& too_large,
                   const RgbaUse& use) {
  auto primary = open_primary(bytes);
  if (!primary) return Error{primary.error()};
  const int declared_w = heif_image_handle_get_width(primary->handle.get());
  const int declared_h = heif_image_handle_get_height(primary->handle.get());
  if (declared_w <= 0 || declared_h <= 0) return err(kImageUnreadable);
  const Size declared{std::uint32_t(declared_w), std::uint32_t(declared_h)};
  // The product is taken in 64 bits: 70000 x 70000 is 4,900,000,000, which in 32 bits would wrap
  // to 605,032,704 and could slip under the limit.
  if (std::uint64_t(declared.width) * declared.height > refuse_above) return err(too_large(declared));
  heif_image* raw_image = nullptr;
  if (heif_decode_image(primary->handle.get(), &raw_image, heif_colorspace_RGB, heif_chroma_interleaved_RGBA,
                        nullptr)
          .code != heif_error_Ok)
    return err(kImageUnreadable);
  std::unique_ptr<heif_image, ImageFree> image(raw_image);
  int stride = 0;
  const std::uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
  const int width = heif_image_get_width(image.get(), heif_channel_interleaved);
  const int height = heif_image_get_height(image.get(), heif_channel_interleaved);
  // Each row holds four bytes a pixel, so a width of 100 needs a stride of at least 400; a shorter
  // one would let the reader run past the row.
  if (!plane || width <= 0 || height <= 0 || stride < width * 4) return err(kImageUnreadable);
  // A rotation swaps the sides; the pixels are never more than declared.
  if (std::uint64_t(width) * std::uint64_t(height) > refuse_above)
    return err(too_large(Size{std::uint32_t(width), std::uint32_t(height)}));
  // The rows belong to `image`, which is released on return, so `use` must not keep the pointer.
  return use(plane, std::size_t(stride), Size{std::uint32_t(width), std::uint32_t(height)});
}

}  // namespace qv::heic
