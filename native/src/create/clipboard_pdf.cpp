/*
 * Turns the clipboard into a PDF by way of an HTML page. read_clipboard requests the content on
 * the main thread, preferring an image to text, and encodes the PNG back on the calling thread.
 * clipboard_to_pdf then puts the PNG, as base64, or the text into HTML and hands that to render.
 */
#include "create/clipboard_pdf.h"

#include "codec/png.h"
#include "create/html.h"
#include "create/webpdf.h"
#include "lib/host/clipboard_image.h"

#include <glib.h>

#include <limits>
#include <memory>

namespace qv::create {

Result<Bytes> png_from_rgba(std::uint32_t width, std::uint32_t height, const Bytes& pixels) {
  const std::uint64_t need = std::uint64_t(width) * std::uint64_t(height);
  // The product of two 32-bit sizes fits in 64 bits but four times it may not, so this is tested
  // before multiplying. A 100 x 50 image needs 20000 bytes; longer data passes and its tail is
  // ignored.
  const bool overflow = need > std::numeric_limits<std::uint64_t>::max() / 4;
  if (overflow || need * 4 > pixels.size() || (pixels.empty() && width != 0 && height != 0))
    return err("The clipboard image's data didn't match its reported size.");
  codec::PixelView view{pixels.data(), width, height, std::size_t(width) * 4, 4};
  auto png = codec::encode_png(view);
  if (!png) return err("The clipboard image could not be converted to PNG.");
  return std::move(png).value();
}

namespace {

// The image as it came off the clipboard, or its text.
struct RawClipboard {
  std::optional<lib::RgbaImage> image;
  std::optional<std::string> text;
};

}  // namespace

Result<ClipboardContent> read_clipboard(const PostToMain& post) {
  auto raw = run_on_main_thread<RawClipboard>(post, "clipboard", [](Done<RawClipboard> done) {
    // The answers come through callbacks, so each holds its own copy of done and just one calls
    // it: text is requested only once the image request comes back empty.
    lib::request_clipboard_image([done](std::optional<lib::RgbaImage> image) {
      if (image) return done(RawClipboard{std::move(image), std::nullopt});
      lib::request_clipboard_text([done](std::optional<std::string> text) {
        done(RawClipboard{std::nullopt, std::move(text)});
      });
    });
  });
  if (!raw) return err(raw.error());
  ClipboardContent content;
  if (raw->image) {
    auto png = png_from_rgba(raw->image->width, raw->image->height, raw->image->pixels);
    if (!png) return err(png.error());
    content.png = std::move(png).value();
  } else {
    content.text = std::move(raw->text);
  }
  return content;
}

Result<std::optional<Bytes>> clipboard_to_pdf(const PostToMain& post) {
  auto content = read_clipboard(post);
  if (!content) return err(content.error());
  std::string html;
  PageSetup setup{PaperSize::Letter, 0};
  if (content->png) {
    gchar* base64 = g_base64_encode(content->png->data(), content->png->size());
    html = image_page_html(base64);
    g_free(base64);
  } else if (content->text && !content->text->empty()) {
    // Changed before html_for_text, as the same setup shapes both the page and the render; an
    // image keeps the margin of 0.
    setup.margin_pts = 36;
    html = html_for_text(*content->text, TextKind::Text, setup);
  } else {
    return std::optional<Bytes>();
  }
  auto pdf = render(post, RenderSource{RenderSource::Kind::Html, std::move(html)}, setup);
  if (!pdf) return err(pdf.error());
  return std::optional<Bytes>(std::move(pdf).value());
}

}  // namespace qv::create
