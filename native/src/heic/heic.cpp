#include "heic/heic.h"

#include "codec/png.h"

#include <libheif/heif.h>

#include <memory>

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

void init_once() {
  static const bool done = [] {
    heif_init(nullptr);
    return true;
  }();
  (void)done;
}

}  // namespace

Result<Bytes> decode_to_png(const Bytes& bytes) {
  init_once();
  if (bytes.size() < 12) return err(kImageUnreadable);
  std::unique_ptr<heif_context, ContextFree> ctx(heif_context_alloc());
  if (!ctx) return err(kImageUnreadable);
  if (heif_context_read_from_memory_without_copy(ctx.get(), bytes.data(), bytes.size(), nullptr).code !=
      heif_error_Ok)
    return err(kImageUnreadable);
  heif_image_handle* raw_handle = nullptr;
  if (heif_context_get_primary_image_handle(ctx.get(), &raw_handle).code != heif_error_Ok)
    return err(kImageUnreadable);
  std::unique_ptr<heif_image_handle, HandleFree> handle(raw_handle);
  heif_image* raw_image = nullptr;
  if (heif_decode_image(handle.get(), &raw_image, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr).code !=
      heif_error_Ok)
    return err(kImageUnreadable);
  std::unique_ptr<heif_image, ImageFree> image(raw_image);
  int stride = 0;
  const std::uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
  const int width = heif_image_get_width(image.get(), heif_channel_interleaved);
  const int height = heif_image_get_height(image.get(), heif_channel_interleaved);
  if (!plane || width <= 0 || height <= 0 || stride < width * 4) return err(kImageUnreadable);
  codec::PixelView view{plane, std::uint32_t(width), std::uint32_t(height), std::size_t(stride), 4};
  auto png = codec::encode_png(view, codec::PngColour::Compact);
  if (!png) return err(kImageNotConverted);
  return std::move(png).value();
}

}  // namespace qv::heic
