// Lines of logical text laid out as a face draws them: the bidirectional
// algorithm gives the runs' visual order and HarfBuzz shapes each run in
// its direction and script (Arabic joining forms, ligatures, marks).
#pragma once

#include "engine/content_writer.h"
#include "textedit/edit_plan.h"

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qv::engine::fonts {

// The characters each glyph id stands for (a ligature's glyph stands for
// all of its characters), in the order readers lay them out over the glyph,
// left to right: a right-to-left ligature's from its last letter.
using GlyphTexts = std::map<std::uint16_t, std::u32string>;

struct ShapedGlyph {
  std::uint16_t gid = 0;
  float advance_em = 0;  // pen advance as shaped
  float nominal_em = 0;  // the glyph's own advance, as the font's widths give it
  float offset_em = 0;   // drawn this far right of the pen
  std::u32string text;   // its cluster's characters (see GlyphTexts), on the cluster's first glyph
  bool blank = false;    // draws nothing (a space, or a glyph a subset left empty)
};

// One line's glyphs, left to right as drawn.
struct ShapedLine {
  std::vector<ShapedGlyph> glyphs;
  float width_em = 0;
  std::u32string missing;  // characters the face has no glyph for, each once
};

// True when the text has a character of a script whose letters change
// shape with their neighbours (Arabic and its kin).
bool needs_shaping(std::u32string_view text);

// The line laid out with the TrueType face `program` (bytes that outlive
// the call); the line's direction comes from its first strong character.
ShapedLine shape_line(std::span<const std::uint8_t> program, std::u32string_view logical);

// The pieces of one TJ that draw the line with a Type 0 font whose codes
// are the glyph ids (Identity-H) at `size` points.
std::vector<NewText::Piece> shaped_pieces(const ShapedLine& line, float size);

// Advances of the characters of one text as shaping draws them: each
// glyph's advance shared among its cluster's characters, averaged over the
// text (a letter's joining forms differ in width). Other characters, and
// the ascent and descent, are the face's own.
class ShapedMetrics : public textedit::TextMetrics {
 public:
  ShapedMetrics(std::span<const std::uint8_t> program, const textedit::TextMetrics& face, std::u32string_view text);
  std::optional<float> advance_em(char32_t c) const override;
  float ascent_em() const override { return face_.ascent_em(); }
  float descent_em() const override { return face_.descent_em(); }

 private:
  const textedit::TextMetrics& face_;
  std::map<char32_t, float> advances_;
};

// A plan's lines shaped: the TJ pieces of each, the characters and glyphs
// the font must hold, and the characters the face lacks.
struct ShapedPlan {
  std::vector<std::vector<NewText::Piece>> pieces;
  std::u32string chars;
  GlyphTexts texts;
  std::u32string missing;
  bool blank_letters = false;  // a glyph of a letter draws nothing
};

// Shapes each planned line (logical text) with `program`; a centred or
// right-aligned line's left edge moves by what shaping changed of the width
// `metrics` planned it with. `widths` (em, by glyph id), when given, are the
// advances the PDF font draws each glyph with.
ShapedPlan shape_plan(textedit::EditPlan& plan, std::span<const std::uint8_t> program,
                      const textedit::TextMetrics& metrics, textedit::Align align,
                      const std::vector<float>* widths = nullptr);

}  // namespace qv::engine::fonts
