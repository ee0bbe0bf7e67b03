#include "create/image_png.h"

#include "codec/png.h"
#include "heic/heic.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <memory>

namespace qv::create {

namespace {

struct Unref {
  void operator()(gpointer p) const { g_object_unref(p); }
};

}  // namespace

Result<Bytes> png_from_image_bytes(const Bytes& bytes) {
  if (bytes.empty()) return err(heic::kImageUnreadable);
  std::unique_ptr<GdkPixbufLoader, Unref> loader(gdk_pixbuf_loader_new());
  const bool written = gdk_pixbuf_loader_write(loader.get(), bytes.data(), bytes.size(), nullptr);
  // Closed in every case, so that the loader lets go of its work.
  const bool closed = gdk_pixbuf_loader_close(loader.get(), nullptr);
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (!written || !closed || !pixbuf) return err(heic::kImageUnreadable);
  if (gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8)
    return err(heic::kImageNotConverted);
  const int width = gdk_pixbuf_get_width(pixbuf);
  const int height = gdk_pixbuf_get_height(pixbuf);
  if (width <= 0 || height <= 0) return err(heic::kImageUnreadable);
  codec::PixelView view{gdk_pixbuf_read_pixels(pixbuf), std::uint32_t(width), std::uint32_t(height),
                        std::size_t(gdk_pixbuf_get_rowstride(pixbuf)), gdk_pixbuf_get_n_channels(pixbuf)};
  auto png = codec::encode_png(view);
  if (!png) return err(heic::kImageNotConverted);
  return std::move(png).value();
}

Result<Bytes> image_to_png(const Bytes& bytes) {
  auto png = png_from_image_bytes(bytes);
  if (png) return png;
  return heic::decode_to_png(bytes);
}

}  // namespace qv::create
