// Open documents: open, reload, close and page rendering, on the engine thread.
#pragma once

#include "engine/engine_thread.h"

#include <optional>
#include <string>

namespace qv::engine {

// The largest page image the engine draws (either side, and in all).
inline constexpr std::uint32_t kMaxImageSide = 1u << 16;
inline constexpr std::uint64_t kMaxImagePixels = 1ull << 28;

Result<DocInfo> open_path(EngineThread& e, const std::string& path,
                          const std::optional<std::string>& password);
Result<DocInfo> open_bytes(EngineThread& e, Bytes bytes, const std::optional<std::string>& password);

// Registers a loaded document under the next id. Purely for open paths.
Result<DocInfo> register_new_doc(EngineThread& e, std::unique_ptr<OpenDoc> doc);

// Replaces the document under id with one loaded from bytes (no password);
// on failure the old document stays. Purges the id's caches on success.
Result<DocInfo> reload_doc(EngineThread& e, DocId id, Bytes bytes);

Status close_doc(EngineThread& e, DocId id);

// A rendered page: 8-bit RGB (or grey) pixels, opaque, rows from the top.
// Lives on the engine thread only.
class PageImage {
 public:
  explicit PageImage(mu::Pixmap pix) : pix_(std::move(pix)) {}
  int width() const { return pix_->w; }
  int height() const { return pix_->h; }
  int components() const { return pix_->n; }
  std::size_t stride() const { return std::size_t(pix_->stride); }
  const std::uint8_t* samples() const { return pix_->samples; }
  // The pixels as RGBA, alpha 255.
  Bytes rgba() const;

 private:
  mu::Pixmap pix_;
};

// Draws a page over white at the given pixel width, with annotations and
// form fields. Used by RenderPage and by the export writers.
Result<PageImage> render_page_image(EngineThread& e, DocId id, std::uint16_t page,
                                    std::uint32_t width_px, bool grayscale);

// render_page_image encoded as PNG.
Result<Bytes> render_page_png(EngineThread& e, DocId id, std::uint16_t page, std::uint32_t width_px);

}  // namespace qv::engine
