/*
 * Fetches the clipboard's image or text through GTK and passes it on as plain values. The result
 * comes through the done callback, not as a return value. To cross GTK's C interface, done is
 * moved to the heap and handed over as the user data pointer, and the GTK callback takes it back
 * and frees it.
 */
#include "lib/host/clipboard_image.h"

#include <gtk/gtk.h>

#include <cstring>
#include <memory>

namespace qv::lib {

RgbaImage rgba_from_pixbuf(GdkPixbuf* pixbuf) {
  RgbaImage image;
  const int width = gdk_pixbuf_get_width(pixbuf);
  const int height = gdk_pixbuf_get_height(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  // Only 8-bit RGB and RGBA are converted. Other layouts give an image without pixels, which
  // request_clipboard_image reports as nothing.
  if (width <= 0 || height <= 0 || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 || (channels != 3 && channels != 4))
    return image;
  image.width = std::uint32_t(width);
  image.height = std::uint32_t(height);
  // The factors are widened before multiplying: 30000 x 30000 x 4 is 3.6 billion, too much for an
  // int.
  image.pixels.resize(std::size_t(width) * std::size_t(height) * 4);
  const guint8* src = gdk_pixbuf_read_pixels(pixbuf);
  // Source rows may be padded, so they are stepped by the stride. An RGB row of 3 pixels holds 9
  // bytes but may occupy 12.
  const std::size_t stride = std::size_t(gdk_pixbuf_get_rowstride(pixbuf));
  for (int y = 0; y < height; ++y) {
    const guint8* row = src + std::size_t(y) * stride;
    std::uint8_t* out = image.pixels.data() + std::size_t(y) * std::size_t(width) * 4;
    if (channels == 4) {
      std::memcpy(out, row, std::size_t(width) * 4);
      continue;
    }
    for (int x = 0; x < width; ++x) {
      out[x * 4 + 0] = row[x * 3 + 0];
      out[x * 4 + 1] = row[x * 3 + 1];
      out[x * 4 + 2] = row[x * 3 + 2];
      out[x * 4 + 3] = 0xff;
    }
  }
  return image;
}

namespace {

GtkClipboard* system_clipboard() { return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD); }

}  // namespace

void request_clipboard_image(std::function<void(std::optional<RgbaImage>)> done) {
  using Done = std::function<void(std::optional<RgbaImage>)>;
  gtk_clipboard_request_image(
      system_clipboard(),
      [](GtkClipboard*, GdkPixbuf* pixbuf, gpointer data) {
        // Ownership is taken first, so the callback object is freed on each of the return paths
        // below.
        std::unique_ptr<Done> answer(static_cast<Done*>(data));
        if (!pixbuf) return (*answer)(std::nullopt);
        RgbaImage image = rgba_from_pixbuf(pixbuf);
        if (image.pixels.empty()) return (*answer)(std::nullopt);
        (*answer)(std::move(image));
      },
      new Done(std::move(done)));
}

void request_clipboard_text(std::function<void(std::optional<std::string>)> done) {
  using Done = std::function<void(std::optional<std::string>)>;
  gtk_clipboard_request_text(
      system_clipboard(),
      [](GtkClipboard*, const gchar* text, gpointer data) {
        // The text belongs to GTK, so it is copied into a string before done sees it.
        std::unique_ptr<Done> answer(static_cast<Done*>(data));
        (*answer)(text ? std::optional<std::string>(text) : std::nullopt);
      },
      new Done(std::move(done)));
}

}  // namespace qv::lib
