// The twelve Liberation faces built into the executable (Sans, Serif and
// Mono, each regular, bold, italic and bold italic), which text edits and
// the recognised-text layer write with when a document's own font cannot,
// and DejaVu Sans (regular, bold) for edits whose text needs shaping; and
// the CJK face MuPDF draws unembedded Chinese, Japanese and Korean text
// with, for text none of those holds.
#pragma once

#include "textedit/edit_plan.h"
#include "util/result.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

namespace qv::engine::fonts {

enum class Face : std::uint8_t {
  SansRegular, SansBold, SansItalic, SansBoldItalic,
  SerifRegular, SerifBold, SerifItalic, SerifBoldItalic,
  MonoRegular, MonoBold, MonoItalic, MonoBoldItalic,
  DejaVuSans, DejaVuSansBold,
  CjkFallback,
};
// The Liberation faces come first; the built-in files end before the CJK
// face, which comes with MuPDF.
inline constexpr int kFaceCount = 12;
inline constexpr int kBuiltInFaceCount = 14;
inline constexpr int kAllFaceCount = 15;

// The face's TrueType file, part of the executable (empty for the CJK face
// when MuPDF was built without it).
std::span<const std::uint8_t> face_bytes(Face face);
// Its PostScript name, for example "LiberationSans-BoldItalic".
std::string_view face_name(Face face);

// The face standing in for a font: the family from the flags or the name
// ("mono"/"courier", "serif" without "sans", else Sans), bold and italic
// from the flags or the name ("bold", "italic"/"oblique").
Face face_for_style(std::string_view font_name, bool serif, bool fixed, bool bold, bool italic);

// The DejaVu face standing in for a font whose text needs shaping (it has
// Arabic, Hebrew and Latin): bold from the flag or the name.
Face shaping_face_for_style(std::string_view font_name, bool bold);

// A TrueType face's character map, advances and vertical metrics, read with
// FreeType from bytes that outlive it.
class FaceMetrics : public textedit::TextMetrics {
 public:
  // "could not parse substitution face: ..." or "substitution face reports
  // zero units_per_em".
  static Result<FaceMetrics> parse(std::span<const std::uint8_t> bytes);

  std::optional<float> advance_em(char32_t c) const override;
  float ascent_em() const override { return float(ascender_) / units_per_em_; }
  float descent_em() const override { return -float(descender_) / units_per_em_; }

  std::uint16_t units_per_em() const { return units_per_em_; }
  // Font units: the hhea values, or the OS/2 typographic ones when the face
  // sets USE_TYPO_METRICS.
  int ascender() const { return ascender_; }
  int descender() const { return descender_; }
  bool has_glyph(char32_t c) const;
  // The glyph id of the character in the face, 0 when it has none.
  std::uint32_t glyph_index(char32_t c) const;

 private:
  struct Library;
  std::shared_ptr<Library> ft_;
  std::uint16_t units_per_em_ = 0;
  int ascender_ = 0;
  int descender_ = 0;
};

}  // namespace qv::engine::fonts
