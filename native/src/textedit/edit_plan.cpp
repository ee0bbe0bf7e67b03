/*
 * Plans how edited text is set in a region, using character widths measured from the glyphs
 * already on the page. from_observations turns placed glyphs into advances, an ascent and a
 * descent in em, that is, divided by the font size. plan_edit splits the text into paragraphs and
 * words, has lay_out break them into lines, and tries a second time at kShrinkScale if the first
 * layout does not fit. Text that still does not fit is returned whole, with overflow set.
 */
#include "textedit/edit_plan.h"

#include "util/unicode.h"

#include <algorithm>
#include <cmath>

namespace qv::textedit {

std::optional<float> median(std::vector<float> values) {
  if (values.empty()) return std::nullopt;
  // NaN compares as neither less nor greater: it stays where it was.
  std::stable_sort(values.begin(), values.end(), [](float a, float b) { return a < b; });
  // With an even count this is the upper of the two middle values: 1, 2, 3, 4 gives 3.
  return values[values.size() / 2];
}

ObservedMetrics ObservedMetrics::from_observations(std::vector<GlyphObservation> glyphs) {
  std::stable_sort(glyphs.begin(), glyphs.end(),
                   [](const GlyphObservation& a, const GlyphObservation& b) {
                     return a.char_index < b.char_index;
                   });
  std::map<char32_t, std::vector<float>> samples;
  std::vector<float> ascents, descents;
  for (std::size_t i = 0; i < glyphs.size(); ++i) {
    const GlyphObservation& z = glyphs[i];
    // Written as a negation so that a NaN size is skipped as well as zero and negative ones.
    if (!(z.size > 0)) continue;
    const GlyphObservation* n = i + 1 < glyphs.size() ? &glyphs[i + 1] : nullptr;
    const float w = z.right - z.left;
    std::optional<float> advance;
    if (n && n->origin_x - z.origin_x > 0) {
      const float dx = n->origin_x - z.origin_x;
      // The distance to the next glyph counts only if it is the next character on about the same
      // line. At size 10 that means at most 30 across and 2.5 up or down; otherwise the glyph's
      // own width serves.
      bool neighbours = n->char_index == z.char_index + 1 && dx <= 3 * z.size &&
                        std::fabs(n->origin_y - z.origin_y) <= 0.25f * z.size;
      // New lines are written without word spacing: a white space's stretch
      // beyond its glyph (justified text) is not its advance.
      if (neighbours)
        advance = is_white_space(z.ch) && w > 0 ? std::min(dx, w) : dx;
      else if (w > 0)
        advance = w;
    } else if (w > 0) {
      advance = w;
    }
    // In em, so samples of different sizes can be compared: 6 units at size 12 give 0.5.
    if (advance) samples[z.ch].push_back(*advance / z.size);
    float up = (z.top - z.origin_y) / z.size;
    if (up > 0) ascents.push_back(up);
    float down = (z.origin_y - z.bottom) / z.size;
    if (down >= 0) descents.push_back(down);
  }
  ObservedMetrics m;
  for (auto& [ch, list] : samples)
    if (auto v = median(std::move(list))) m.advances_[ch] = *v;
  // These values stand in when no glyph gave a usable sample.
  m.ascent_ = median(std::move(ascents)).value_or(0.9f);
  m.descent_ = median(std::move(descents)).value_or(0.21f);
  return m;
}

bool ObservedMetrics::covers(std::u32string_view text) const {
  bool any = false;
  for (char32_t c : text) {
    if (c == U'\r' || c == U'\n') continue;
    if (!advances_.count(c)) return false;
    any = true;
  }
  // False for text that is empty or holds only line breaks.
  return any;
}

ObservedMetrics ObservedMetrics::with_word_gap(float em) const {
  ObservedMetrics m = *this;
  // emplace does not overwrite, so a measured space keeps its advance and `em` only fills the gap.
  m.advances_.emplace(U' ', em);
  return m;
}

std::optional<float> ObservedMetrics::advance_em(char32_t c) const {
  auto it = advances_.find(c);
  if (it == advances_.end()) return std::nullopt;
  return it->second;
}

namespace {

using Words = std::vector<std::u32string>;

std::vector<Words> paragraphs_of(std::u32string_view text) {
  std::u32string norm;
  norm.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == U'\r') {
      norm.push_back(U'\n');
      if (i + 1 < text.size() && text[i + 1] == U'\n') ++i;
    } else {
      norm.push_back(text[i]);
    }
  }
  // Starts with one paragraph and adds one per line break: "a\r\n\r\nb" gives three, the middle
  // one empty.
  std::vector<Words> out(1);
  std::u32string word;
  auto end_word = [&] {
    if (!word.empty()) out.back().push_back(std::move(word));
    // A moved-from string has no specified content, so it is emptied before the next word.
    word.clear();
  };
  for (char32_t c : norm) {
    if (c == U'\n') {
      end_word();
      out.emplace_back();
    } else if (is_white_space(c)) {
      end_word();
    } else {
      word.push_back(c);
    }
  }
  end_word();
  return out;
}

struct Layout {
  std::vector<std::pair<std::u32string, float>> lines;  // text and width
  float widest = 0;
  float height = 0;
  bool fits = false;
};

// Fills each line with as many words as it can hold. A word wider than the region is not split; it
// gets a line of its own and makes the layout not fit. A paragraph without words adds no line.
Layout lay_out(const std::vector<Words>& paragraphs, const TextMetrics& m, float size,
               float line_height, float region_w, float region_h, float spacing, float scale) {
  const float f = size * scale;
  auto adv = [&](char32_t c) { return m.advance_em(c).value_or(0.6f) * f; };
  const float space = adv(U' ');
  // Lines may run over by three quarters of an em: at size 12 a region of 100 admits 109.
  const float allowed = region_w + 0.75f * f;
  Layout out;
  for (const Words& words : paragraphs) {
    std::u32string line;
    float width = 0;
    bool open = false;
    for (const std::u32string& word : words) {
      float ww = 0;
      for (char32_t c : word) ww += adv(c);
      if (!open) {
        line = word;
        width = ww;
        open = true;
      } else if (width + space + ww <= allowed) {
        line += U' ';
        line += word;
        width += space + ww;
      } else {
        out.lines.emplace_back(std::move(line), width);
        line = word;
        width = ww;
      }
    }
    if (open) out.lines.emplace_back(std::move(line), width);
  }
  for (const auto& l : out.lines) out.widest = std::max(out.widest, l.second);
  const float n = float(out.lines.size());
  // One line's ascent and descent plus a step for each further line. Size 10, ascent 0.9, descent
  // 0.21, three lines and a step of 12 make 11.1 + 24 = 35.1.
  out.height = f * (m.ascent_em() + m.descent_em()) +
               std::max(n - 1, 0.0f) * line_height * scale * spacing;
  // Files round their positions (LibreOffice to 0.1 pt) and the region's
  // height is a sum of floats: a block within 1 % of it is what was there.
  out.fits = out.widest <= allowed && out.height <= region_h * (1 + kHeightSlack);
  return out;
}

}  // namespace

EditPlan plan_edit(std::u32string_view text, const TextMetrics& metrics, float size,
                   float line_height, float region_width, float region_height, float line_spacing,
                   Align align) {
  // Zero, NaN and infinity mean single spacing; other values are held between 0.5 and 3, so 5
  // becomes 3.
  const float spacing =
      std::isfinite(line_spacing) && line_spacing != 0 ? std::clamp(line_spacing, 0.5f, 3.0f) : 1.0f;
  const std::vector<Words> paragraphs = paragraphs_of(text);
  EditPlan plan;
  plan.font_size = size;
  plan.line_height = line_height;
  bool any = std::any_of(paragraphs.begin(), paragraphs.end(),
                         [](const Words& w) { return !w.empty(); });
  // Text of nothing but white space gives a plan without lines, at the original size.
  if (!any) return plan;

  float scale = 1.0f;
  Layout layout =
      lay_out(paragraphs, metrics, size, line_height, region_width, region_height, spacing, scale);
  if (!layout.fits) {
    scale = kShrinkScale;
    layout =
        lay_out(paragraphs, metrics, size, line_height, region_width, region_height, spacing, scale);
  }
  plan.overflow = !layout.fits;
  plan.font_size = size * scale;
  plan.line_height = line_height * scale;
  plan.written_height = layout.height;
  plan.written_width = layout.lines.empty() ? 0 : layout.widest;
  for (std::size_t i = 0; i < layout.lines.size(); ++i) {
    auto& [line, width] = layout.lines[i];
    PlannedLine p;
    p.baseline = plan.font_size * metrics.ascent_em() + float(i) * line_height * scale * spacing;
    // A line may be wider than the region within the tolerance, and then starts left of it: width
    // 104 in 100 gives -2 centred and -4 at the right.
    p.left = align == Align::Left ? 0 : align == Align::Center ? (region_width - width) / 2
                                                              : region_width - width;
    p.text = std::move(line);
    plan.lines.push_back(std::move(p));
  }
  return plan;
}

}  // namespace qv::textedit
