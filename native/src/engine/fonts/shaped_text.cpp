/*
 * Turns lines of logical text into glyphs in drawing order, and those into the codes and pen moves
 * of a PDF text operator. Each line is cut into stretches of one direction and script, which are
 * shaped one by one, and character positions stay indexes into the whole line throughout. Widths
 * are kept in em until a size is known. The same shaping serves twice: first for the metrics a
 * plan is made with, then to draw the planned lines and move the aligned ones.
 */
#include "engine/fonts/shaped_text.h"

#include <hb.h>
#include <unicode/ubidi.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace qv::engine::fonts {

namespace {

hb_script_t script_of(char32_t c) { return hb_unicode_script(hb_unicode_funcs_get_default(), hb_codepoint_t(c)); }

bool is_neutral_script(hb_script_t s) {
  return s == HB_SCRIPT_COMMON || s == HB_SCRIPT_INHERITED || s == HB_SCRIPT_UNKNOWN;
}

// A stretch of the line in one direction and script: [begin, end) in
// characters.
struct Item {
  std::size_t begin = 0, end = 0;
  bool rtl = false;
  hb_script_t script = HB_SCRIPT_COMMON;
};

// The line's bidi runs in visual order, each cut where the script changes
// (neutral characters go with the script before them, or after them at a
// run's start); the pieces of a right-to-left run come from its end.
std::vector<Item> visual_items(std::u32string_view text) {
  std::u16string u16;
  std::vector<std::size_t> owner;  // UTF-16 index -> character index
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char32_t c = text[i];
    // ICU counts in UTF-16 units, so a character above U+FFFF takes two units that both point back
    // to it: U+1F600 becomes D83D DE00.
    if (c >= 0x10000) {
      u16.push_back(char16_t(0xd800 + ((c - 0x10000) >> 10)));
      u16.push_back(char16_t(0xdc00 + ((c - 0x10000) & 0x3ff)));
      owner.push_back(i);
      owner.push_back(i);
    } else {
      u16.push_back(char16_t(c));
      owner.push_back(i);
    }
  }
  owner.push_back(text.size());
  std::vector<Item> runs;
  UErrorCode err = U_ZERO_ERROR;
  std::unique_ptr<UBiDi, void (*)(UBiDi*)> bidi(ubidi_open(), ubidi_close);
  if (bidi) ubidi_setPara(bidi.get(), reinterpret_cast<const UChar*>(u16.data()), int32_t(u16.size()),
                          UBIDI_DEFAULT_LTR, nullptr, &err);
  const int32_t count = bidi && U_SUCCESS(err) ? ubidi_countRuns(bidi.get(), &err) : -1;
  if (count < 0 || U_FAILURE(err)) {
    // Without a bidi result the whole line is one left-to-right run, so no text is lost.
    runs.push_back(Item{0, text.size(), false});
  } else {
    for (int32_t r = 0; r < count; ++r) {
      int32_t start = 0, length = 0;
      const UBiDiDirection dir = ubidi_getVisualRun(bidi.get(), r, &start, &length);
      runs.push_back(Item{owner[std::size_t(start)], owner[std::size_t(start + length)], dir == UBIDI_RTL});
    }
  }
  std::vector<Item> out;
  for (const Item& run : runs) {
    std::vector<Item> pieces;
    for (std::size_t i = run.begin; i < run.end; ++i) {
      hb_script_t s = script_of(text[i]);
      if (is_neutral_script(s)) {
        if (!pieces.empty()) {
          pieces.back().end = i + 1;
          continue;
        }
        s = HB_SCRIPT_COMMON;
      }
      // A piece that began with neutral characters takes the first real script that follows: "("
      // before Arabic letters ends up in one Arabic piece with them.
      if (!pieces.empty() && (pieces.back().script == s || is_neutral_script(pieces.back().script))) {
        pieces.back().script = s;
        pieces.back().end = i + 1;
        continue;
      }
      pieces.push_back(Item{i, i + 1, run.rtl, s});
    }
    // The pieces were found in logical order. With Hebrew at [0,4) and Arabic at [4,8) of a
    // right-to-left run, the Arabic is drawn leftmost and has to come first.
    if (run.rtl) std::reverse(pieces.begin(), pieces.end());
    out.insert(out.end(), pieces.begin(), pieces.end());
  }
  return out;
}

// A HarfBuzz font over bytes it does not copy, so the program has to outlive it. No scale is set,
// which leaves HarfBuzz at its default, the face's units per em; shape_line relies on that when it
// divides positions by upem.
struct HbFont {
  hb_blob_t* blob;
  hb_face_t* face;
  hb_font_t* font;
  explicit HbFont(std::span<const std::uint8_t> program)
      : blob(hb_blob_create(reinterpret_cast<const char*>(program.data()), unsigned(program.size()),
                            HB_MEMORY_MODE_READONLY, nullptr, nullptr)),
        face(hb_face_create(blob, 0)),
        font(hb_font_create(face)) {}
  ~HbFont() {
    hb_font_destroy(font);
    hb_face_destroy(face);
    hb_blob_destroy(blob);
  }
  HbFont(const HbFont&) = delete;
  HbFont& operator=(const HbFont&) = delete;
};

}  // namespace

bool needs_shaping(std::u32string_view text) {
  return std::any_of(text.begin(), text.end(), [](char32_t c) {
    const hb_script_t s = script_of(c);
    return s == HB_SCRIPT_ARABIC || s == HB_SCRIPT_SYRIAC || s == HB_SCRIPT_NKO || s == HB_SCRIPT_MANDAIC ||
           s == HB_SCRIPT_MONGOLIAN;
  });
}

ShapedLine shape_line(std::span<const std::uint8_t> program, std::u32string_view logical) {
  ShapedLine out;
  if (logical.empty()) return out;
  HbFont hb(program);
  const float upem = float(std::max(1u, hb_face_get_upem(hb.face)));
  std::unique_ptr<hb_buffer_t, void (*)(hb_buffer_t*)> buf(hb_buffer_create(), hb_buffer_destroy);
  const auto* text = reinterpret_cast<const std::uint32_t*>(logical.data());
  for (const Item& item : visual_items(logical)) {
    hb_buffer_t* b = buf.get();
    hb_buffer_reset(b);
    // Cluster values are indexes into the whole line, not into the item, because the whole line is
    // handed over below. This level leaves a mark its own cluster unless shaping merges it.
    hb_buffer_set_cluster_level(b, HB_BUFFER_CLUSTER_LEVEL_MONOTONE_CHARACTERS);
    // The whole line is the context, so letters join across item edges.
    hb_buffer_add_utf32(b, text, int(logical.size()), unsigned(item.begin), int(item.end - item.begin));
    hb_buffer_set_direction(b, item.rtl ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
    hb_buffer_set_script(b, item.script);
    hb_buffer_guess_segment_properties(b);
    hb_shape(hb.font, b, nullptr, 0);
    unsigned n = 0;
    const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(b, &n);
    const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(b, nullptr);
    // Each cluster's characters run from its value to the next one up.
    std::vector<std::uint32_t> starts;
    // A right-to-left item's glyphs come with falling cluster values, so the values are sorted to
    // find where each cluster ends.
    for (unsigned i = 0; i < n; ++i) starts.push_back(info[i].cluster);
    std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    std::vector<bool> given(starts.size(), false);
    for (unsigned i = 0; i < n; ++i) {
      const std::size_t k =
          std::size_t(std::lower_bound(starts.begin(), starts.end(), info[i].cluster) - starts.begin());
      const std::size_t begin = info[i].cluster;
      // For an item [0,5) with clusters 0, 2 and 3, the first stands for characters 0 and 1 (a
      // ligature) and the last for 3 and 4.
      const std::size_t end = k + 1 < starts.size() ? starts[k + 1] : item.end;
      // Glyph 0 is the font's "not defined" glyph: it is left out of the line and its width, and
      // its characters are reported instead.
      if (info[i].codepoint == 0) {
        for (std::size_t c = begin; c < end; ++c)
          if (out.missing.find(logical[c]) == std::u32string::npos) out.missing.push_back(logical[c]);
        continue;
      }
      ShapedGlyph g;
      g.gid = std::uint16_t(info[i].codepoint);
      g.advance_em = float(pos[i].x_advance) / upem;
      g.offset_em = float(pos[i].x_offset) / upem;
      g.nominal_em = float(hb_font_get_glyph_h_advance(hb.font, info[i].codepoint)) / upem;
      hb_glyph_extents_t ext{};
      g.blank = !hb_font_get_glyph_extents(hb.font, info[i].codepoint, &ext) || (ext.width == 0 && ext.height == 0);
      // One glyph of a cluster gets the text, or a letter drawn with several glyphs would be read
      // several times.
      if (!given[k]) {
        given[k] = true;
        g.text = std::u32string(logical.substr(begin, end - begin));
        // Readers lay a glyph's characters out left to right over it, then
        // read a right-to-left line from the right: a ligature there lists
        // its letters from the end.
        if (item.rtl) std::reverse(g.text.begin(), g.text.end());
      }
      out.width_em += g.advance_em;
      out.glyphs.push_back(std::move(g));
    }
  }
  return out;
}

std::vector<NewText::Piece> shaped_pieces(const ShapedLine& line, float size) {
  std::vector<NewText::Piece> out;
  float pending = 0;  // em the pen still has to move before the next glyph
  for (const ShapedGlyph& g : line.glyphs) {
    pending += g.offset_em;
    if (out.empty() || std::fabs(pending) > 1e-4f) out.push_back(NewText::Piece{pending * size, {}});
    out.back().codes.push_back(char(g.gid >> 8));
    out.back().codes.push_back(char(g.gid & 0xff));
    // A reader moves the pen by the nominal width, so a move has to make up the rest. With advance
    // 0.5, nominal 0.6 and offset 0.1, pending becomes -0.2 em; at size 10 a next glyph without an
    // offset opens a piece with a move of -2.
    pending = g.advance_em - g.nominal_em - g.offset_em;
  }
  return out;
}

ShapedMetrics::ShapedMetrics(std::span<const std::uint8_t> program, const textedit::TextMetrics& face,
                             std::u32string_view text)
    : face_(face) {
  std::map<char32_t, std::pair<float, int>> sums;
  for (std::size_t at = 0; at <= text.size();) {
    std::size_t end = text.find(U'\n', at);
    if (end == std::u32string_view::npos) end = text.size();
    std::u32string line(text.substr(at, end - at));
    // Each glyph's text is its whole cluster: share the advance among the
    // cluster's characters.
    float pending = 0;
    for (const ShapedGlyph& g : shape_line(program, line).glyphs) {
      // A glyph without text passes its advance on to the next glyph that has some. A ligature of
      // two letters 0.6 em wide adds 0.3 to each.
      pending += g.advance_em;
      if (g.text.empty()) continue;
      for (char32_t c : g.text) {
        auto& [sum, n] = sums[c];
        sum += pending / float(g.text.size());
        ++n;
      }
      pending = 0;
    }
    at = end + 1;
  }
  for (const auto& [c, sn] : sums) advances_[c] = sn.first / float(sn.second);
}

std::optional<float> ShapedMetrics::advance_em(char32_t c) const {
  auto it = advances_.find(c);
  if (it != advances_.end()) return it->second;
  return face_.advance_em(c);
}

ShapedPlan shape_plan(textedit::EditPlan& plan, std::span<const std::uint8_t> program,
                      const textedit::TextMetrics& metrics, textedit::Align align,
                      const std::vector<float>* widths) {
  ShapedPlan out;
  const float size = plan.font_size;
  for (auto& line : plan.lines) {
    ShapedLine shaped = shape_line(program, line.text);
    for (char32_t c : shaped.missing)
      if (out.missing.find(c) == std::u32string::npos) out.missing.push_back(c);
    out.chars += line.text;
    for (ShapedGlyph& g : shaped.glyphs) {
      // The PDF font's widths, not the program's, move the pen when the text is drawn, so the
      // moves are worked out against those; ids beyond the list count as 0.
      if (widths) g.nominal_em = g.gid < widths->size() ? (*widths)[g.gid] : 0;
      if (g.blank && !std::all_of(g.text.begin(), g.text.end(), [](char32_t c) { return c == U' '; }))
        out.blank_letters = true;
      // The first text seen for a glyph stays, unless it was empty.
      auto [it, fresh] = out.texts.emplace(g.gid, g.text);
      if (!fresh && it->second.empty()) it->second = g.text;
    }
    float planned = 0;
    for (char32_t c : line.text) planned += metrics.advance_em(c).value_or(0.6f) * size;
    const float change = planned - shaped.width_em * size;
    // Planned at 100 points and shaped to 90, a right-aligned line moves 10 to the right and a
    // centred one 5; a left-aligned line stays.
    if (align == textedit::Align::Right) line.left += change;
    if (align == textedit::Align::Center) line.left += change / 2;
    out.pieces.push_back(shaped_pieces(shaped, size));
  }
  return out;
}

}  // namespace qv::engine::fonts
