// The recognised-text layer's font: Liberation Sans regular, measured for
// fitting lines into their boxes and added to a document once as a simple
// TrueType font with the Windows-1252 encoding.
#pragma once

#include "engine/engine_thread.h"
#include "util/bytes.h"
#include "util/result.h"

#include <string>
#include <string_view>

namespace qv::ocr {

// The bytes of a built-in Liberation face by its PostScript name
// ("LiberationSans-Regular", ...).
Result<Bytes> liberation_face_bytes(std::string_view name);

// The face, parsed for its metrics. Throws mu::Error when it cannot be.
class LayerFace {
 public:
  LayerFace(fz_context* ctx, Bytes face);
  LayerFace(const LayerFace&) = delete;
  LayerFace& operator=(const LayerFace&) = delete;
  ~LayerFace();

  // The advance of the character in em, 0.6 when the face has no glyph for it.
  float advance_em(char32_t c) const;
  std::size_t face_size() const { return size_; }
  fz_font* font() const { return font_; }

 private:
  fz_context* ctx_;
  fz_font* font_ = nullptr;
  std::size_t size_ = 0;
};

// The font dictionary of the layer in the open document `id`: the one an
// earlier layer added (found through the document's page resources) or a
// new one, remembered in the engine's font tokens. Throws mu::Error.
mu::Object layer_font(engine::EngineThread& e, engine::DocId id, const LayerFace& face);

// The text in the layer font's character codes; a character the encoding
// lacks becomes "?".
std::string layer_font_codes(std::string_view utf8);

}  // namespace qv::ocr
