// Open documents: open, reload, close and page rendering, on the engine thread.
#pragma once

#include "engine/engine_thread.h"
#include "engine/raster_size.h"
#include "engine/render_budget.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace qv::engine {

Result<DocInfo> open_path(EngineThread& e, const std::string& path,
                          const std::optional<std::string>& password);
Result<DocInfo> open_bytes(EngineThread& e, Bytes bytes, const std::optional<std::string>& password);

// Registers a loaded document under the next id. Purely for open paths.
Result<DocInfo> register_new_doc(EngineThread& e, std::unique_ptr<OpenDoc> doc);

// Replaces the document under id with one loaded from bytes (no password);
// on failure the old document stays. Purges the id's caches on success.
Result<DocInfo> reload_doc(EngineThread& e, DocId id, Bytes bytes);

// The bytes to put the document back from after a failed change: those it
// was read from (its file's, when it reads from a file), or for one that
// is still encrypted a decrypted copy written now. Throws mu::Error.
Bytes restorable_bytes(fz_context* ctx, const OpenDoc& od);

Status close_doc(EngineThread& e, DocId id);

// True when the document can be read with what was given (no password, or
// one of its accepted forms); `used_password` tells whether it took the
// password to read it. Throws mu::Error.
bool authenticate(fz_context* ctx, pdf_document* doc, const std::optional<std::string>& password,
                  bool* used_password = nullptr);

// A rendered page: 8-bit RGB (or grey) pixels, opaque, rows from the top.
// It owns its pixels and holds nothing of MuPDF, so it may move to another
// thread once drawn.
class PageImage {
 public:
  PageImage(int width, int height, int components);
  int width() const { return width_; }
  int height() const { return height_; }
  int components() const { return components_; }
  std::size_t stride() const { return std::size_t(width_) * components_; }
  const std::uint8_t* samples() const { return samples_.get(); }
  std::uint8_t* samples() { return samples_.get(); }
  // The pixels as RGBA, alpha 255.
  Bytes rgba() const;

  // Pixel memory comes from a small store of mapped blocks that keeps the
  // last freed ones for the next pages.
  struct Release {
    std::size_t size = 0;
    void operator()(std::uint8_t* p) const;
  };

 private:
  int width_, height_, components_;
  std::unique_ptr<std::uint8_t[], Release> samples_;
};

// Draws a page over white at the given pixel width, with annotations and
// form fields, its size within the purpose's cap (picture_size). Used by
// RenderPage and by the export writers. The drawing stays within limits; an
// object that cannot be drawn is skipped (and logged) and the rest of the
// page drawn.
Result<PageImage> render_page_image(EngineThread& e, DocId id, std::uint16_t page,
                                    std::uint32_t width_px, bool grayscale,
                                    const RenderLimits& limits = {}, Picture purpose = Picture::View);

// The same drawing of a page of a settled document on any thread, with that
// thread's own context (a page worker's copy of the document, page_workers.h):
// the same pixels and error texts. `id` names the document whose close stops
// the drawing (0 for none).
Result<PageImage> draw_page_image(fz_context* ctx, pdf_document* doc, DocId id, std::uint16_t page,
                                  std::uint32_t width_px, bool grayscale, const RenderLimits& limits = {},
                                  Picture purpose = Picture::View);

// A page recorded on the engine thread for drawing on another: what
// render_page_image would draw, kept as MuPDF's display list (not the
// document), so several pages can be drawn at once.
class PageRecording {
 public:
  PageRecording() = default;
  ~PageRecording();
  PageRecording(const PageRecording&) = delete;
  PageRecording& operator=(const PageRecording&) = delete;
  // Draws over white; any thread, with that thread's own context (one made
  // on a worker's copy: on that worker only), within the limits of
  // render_page_image (and stopped when the document closes).
  Result<PageImage> draw() const;
  // The same page as encode_page(*draw()) gives it, drawn a band of rows at
  // a time straight into the PNG, so only one band of pixels is held.
  Result<Bytes> draw_png() const;

 private:
  friend Result<std::shared_ptr<PageRecording>> record_copy_page(fz_context*, pdf_document*, DocId, std::uint16_t,
                                                                 std::uint32_t, bool, bool, Picture);
  fz_display_list* list_ = nullptr;
  // The context of the worker's copy it was recorded from, which alone may
  // draw and drop it; null for the engine's documents.
  fz_context* maker_ = nullptr;
  DocId doc_ = 0;
  fz_matrix ctm_{};
  int width_ = 0, height_ = 0;
  bool gray_ = false;
};

// Records the page at the pixel width (the limits and error texts of
// render_page_image). An empty pointer means the page needs
// render_page_image itself (content it could not record, or memory past the
// budget); a page that spent its processor time or operators being recorded
// is refused.
Result<std::shared_ptr<PageRecording>> record_page(EngineThread& e, DocId id, std::uint16_t page,
                                                   std::uint32_t width_px, bool grayscale,
                                                   Picture purpose = Picture::View);
// The same of a page of a document opened with ctx; with own_context (a page
// worker's copy, whose context shares nothing) the recording is drawn and
// dropped with ctx, on that thread.
Result<std::shared_ptr<PageRecording>> record_copy_page(fz_context* ctx, pdf_document* doc, DocId id,
                                                        std::uint16_t page, std::uint32_t width_px, bool grayscale,
                                                        bool own_context, Picture purpose = Picture::View);

// The page image encoded as PNG: "png encode failed: " and the reason when
// the encoder fails.
Result<Bytes> encode_page(const PageImage& image);

// render_page_image encoded as PNG.
Result<Bytes> render_page_png(EngineThread& e, DocId id, std::uint16_t page, std::uint32_t width_px);

// The same PNG of a page of a worker's copy (page_workers.h), drawn a band
// at a time where it can be: few pixels held, grey pages drawn grey.
Result<Bytes> copy_page_png(fz_context* ctx, pdf_document* doc, DocId id, std::uint16_t page, std::uint32_t width_px);

// As render_page_png, but only the drawing runs here: the encoding runs on an
// encoder thread, which calls reply with the PNG (a render error is answered
// at once, on this thread). The engine goes on with its next request meanwhile.
void render_page_png_async(EngineThread& e, DocId id, std::uint16_t page, std::uint32_t width_px,
                           std::function<void(Result<Bytes>)> reply, Picture purpose = Picture::View);

}  // namespace qv::engine
