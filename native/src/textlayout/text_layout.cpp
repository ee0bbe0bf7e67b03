#include "textlayout/text_layout.h"

#include "textlayout/bidi.h"
#include "textlayout/columns.h"
#include "util/unicode.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace qv::engine {

namespace {

bool is_dropped_control(char32_t c) {
  bool control = c <= 0x1f || (c >= 0x7f && c <= 0x9f);
  return control && !is_white_space(c);
}

// Comparisons where unordered values (NaN) count as equal.
bool less(float a, float b) { return a < b; }
bool greater(float a, float b) { return a > b; }

float median(std::vector<float> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end(), less);
  return v[v.size() / 2];
}

// std::stable_sort's order, reached by merging the stretches already in
// order (content mostly comes so, a few characters out of place).
// Without `finite` keys (NaN is equal to everything, so the order is not a
// strict one) it leaves the work to std::stable_sort.
template <typename It, typename Less>
void sort_nearly_sorted(It first, It last, Less less, bool finite) {
  if (!finite) {
    if (!std::is_sorted(first, last, less)) std::stable_sort(first, last, less);
    return;
  }
  std::vector<It> runs{first};
  for (It it = first; it != last && std::next(it) != last; ++it)
    if (less(*std::next(it), *it)) runs.push_back(std::next(it));
  if (runs.size() == 1) return;
  const auto n = std::size_t(last - first);
  if (runs.size() > 16 && runs.size() > n / 16) return std::stable_sort(first, last, less);
  runs.push_back(last);
  // Neighbouring stretches merged in pairs until one is left.
  while (runs.size() > 2) {
    std::vector<It> merged{runs[0]};
    for (std::size_t k = 0; k + 1 < runs.size(); k += 2) {
      if (k + 2 < runs.size()) {
        std::inplace_merge(runs[k], runs[k + 1], runs[k + 2], less);
        merged.push_back(runs[k + 2]);
      } else {
        merged.push_back(runs[k + 1]);
      }
    }
    runs.swap(merged);
  }
}

bool same_style(const CharRecord& a, const CharRecord& b) {
  // Names mostly view the same string: compare them only when they do not.
  const bool same_name = (a.font_name.data() == b.font_name.data() && a.font_name.size() == b.font_name.size()) ||
                         a.font_name == b.font_name;
  return same_name &&
         std::fabs(a.size - b.size) <= 0.01f * std::max({a.size, b.size, 1.0f}) &&
         a.color == b.color && a.serif == b.serif && a.fixed == b.fixed && a.bold == b.bold &&
         a.italic == b.italic;
}

// A run while it is built; its text is a stretch of its segment's.
struct RunBuilder {
  const CharRecord* first = nullptr;
  Run run;
  std::size_t from = 0;  // where its text starts in the segment's
  std::uint32_t lo = 0, hi = 0;
  float left = 0, right = 0;
  const std::uint32_t* last_objects_ = nullptr;

  void start(const CharRecord& c, std::string& text) {
    first = &c;
    run = Run{};
    last_objects_ = nullptr;
    run.font_name = std::string(c.font_name);
    run.size = c.size;
    run.color = c.color;
    run.serif = c.serif;
    run.fixed = c.fixed;
    run.bold = c.bold;
    run.italic = c.italic;
    from = text.size();
    lo = c.char_index;
    hi = c.char_index;
    left = c.left;
    right = c.right;
    add(c, text, true, false);
  }
  // `word_start` when a space before the character began a new word.
  void add(const CharRecord& c, std::string& text, bool word_start, bool counted = true) {
    append_utf8(text, c.ch);
    if (word_start || run.word_x.empty()) {
      run.word_x.push_back({c.left, c.right});
    } else {
      auto& w = run.word_x.back();
      w = {std::min(w[0], c.left), std::max(w[1], c.right)};
    }
    // Characters of one object come together: each list goes in once.
    if (c.object_indices.data() != last_objects_) {
      run.object_indices.insert(run.object_indices.end(), c.object_indices.begin(), c.object_indices.end());
      last_objects_ = c.object_indices.data();
    }
    if (counted) {
      lo = std::min(lo, c.char_index);
      hi = std::max(hi, c.char_index);
      left = std::min(left, c.left);
      right = std::max(right, c.right);
    }
  }
  // The run, its text what the segment's holds from its start to `to`.
  Run finish(const std::string& text, std::size_t to) {
    run.text.assign(text, from, to - from);
    std::sort(run.object_indices.begin(), run.object_indices.end());
    run.object_indices.erase(std::unique(run.object_indices.begin(), run.object_indices.end()),
                             run.object_indices.end());
    run.char_range = {lo, hi + 1};
    run.x_pts = left;
    run.w_pts = std::max(0.0f, right - left);
    return std::move(run);
  }
};

// One column segment of a line, built character by character (whitespace
// left out) into its BuiltLine.
class SegmentBuilder {
 public:
  bool empty() const { return runs_.empty(); }

  // A character of the segment; `word_start` when it begins a word that is
  // not the segment's first.
  void add(const CharRecord& c, bool word_start) {
    if (runs_.empty()) {
      line_ = BuiltLine{};
      line_.x0 = c.left;
      line_.x1 = c.right;
      line_.top = c.top;
      line_.bottom = c.bottom;
    } else {
      line_.x0 = std::min(line_.x0, c.left);
      line_.x1 = std::max(line_.x1, c.right);
      line_.top = std::max(line_.top, c.top);
      line_.bottom = std::min(line_.bottom, c.bottom);
    }
    baselines_.push_back(c.origin_y);
    sizes_.push_back(c.size);
    if (std::fabs(normalise_degrees(c.angle)) > 10.0f) line_.rotated = true;
    if (runs_.empty()) {
      indices_.push_back(c.char_index);
      runs_.emplace_back().start(c, text_);
      return;
    }
    const bool continues = same_style(*runs_.back().first, c);
    // A space between words: inside the run that goes on, or at the end of
    // the one that ends.
    if (word_start) {
      text_.push_back(' ');
      indices_.push_back(kNoChar);
    }
    indices_.push_back(c.char_index);
    if (continues)
      runs_.back().add(c, text_, word_start);
    else
      runs_.emplace_back().start(c, text_);
  }

  BuiltLine finish(bool right_to_left) {
    line_.right_to_left = right_to_left;
    line_.char_indices = std::move(indices_);
    indices_.clear();
    line_.runs.reserve(runs_.size());
    for (std::size_t k = 0; k < runs_.size(); ++k)
      line_.runs.push_back(runs_[k].finish(text_, k + 1 < runs_.size() ? runs_[k + 1].from : text_.size()));
    line_.text = text_;
    line_.baseline = median_of(baselines_);
    line_.size = median_of(sizes_);
    runs_.clear();
    text_.clear();
    baselines_.clear();
    sizes_.clear();
    return std::move(line_);
  }

 private:
  // The element a sort would put at n / 2.
  static float median_of(std::vector<float>& v) {
    if (v.empty()) return 0;
    std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(v.size() / 2), v.end(), less);
    return v[v.size() / 2];
  }

  BuiltLine line_;
  std::vector<RunBuilder> runs_;
  std::string text_;  // the segment's text
  std::vector<std::uint32_t> indices_;  // per code point of text_
  std::vector<float> baselines_, sizes_;
};

// Hands a segment's characters to the builder in reading order.
void flush_segment(std::vector<LineChar>& items, bool rtl_page, SegmentBuilder& seg, std::vector<BuiltLine>& out) {
  if (items.empty()) return;
  const bool right_to_left = to_logical_order(items, rtl_page);
  for (std::size_t k = 0; k < items.size(); ++k) seg.add(*items[k].c, k > 0 && items[k].word_start);
  items.clear();
  out.push_back(seg.finish(right_to_left));
}

// Splits one line of characters (sorted by left edge) into its column
// segments and words, appending a BuiltLine per segment. `cuts` are x
// positions (ascending) of gutters the line is cut at.
void split_line(const CharRecord* const* chars, std::size_t n, const std::vector<float>& cuts, bool rtl_page,
                SegmentBuilder& seg, std::vector<BuiltLine>& out) {
  thread_local std::vector<LineChar> items;
  items.clear();
  bool word_open = false;
  const CharRecord* prev = nullptr;
  float drawn_right = -INFINITY;  // right edge of the last character kept
  std::size_t next_cut = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const CharRecord* c = chars[i];
    bool column_break = false;
    float em = 1, gap = 0;
    if (prev) {
      em = std::max(0.5f * (prev->size + c->size), 1.0f);
      gap = c->left - prev->right;
      if (gap > 2 * em) column_break = true;
    }
    if (!is_white_space(c->ch)) {
      // A gutter between the last character kept and this one.
      while (next_cut < cuts.size() && cuts[next_cut] <= c->left) {
        if (!items.empty() && drawn_right <= cuts[next_cut]) column_break = true;
        ++next_cut;
      }
    }
    if (column_break) {
      flush_segment(items, rtl_page, seg, out);
      word_open = false;
    }
    if (is_white_space(c->ch)) {
      word_open = false;
    } else {
      if (prev && word_open && !column_break && gap > 0.35f * em) word_open = false;
      items.push_back(LineChar{c, !items.empty() && !word_open});
      word_open = true;
      drawn_right = c->right;
    }
    prev = c;
  }
  flush_segment(items, rtl_page, seg, out);
}

bool overlaps(const BuiltLine& a, const BuiltLine& b) { return a.x0 < b.x1 && b.x0 < a.x1; }

MatchRect top_left_rect(float x0, float x1, float top, float bottom, float page_height) {
  return MatchRect{x0, page_height - top, x1 - x0, top - bottom};
}

}  // namespace

std::string_view line_joint(std::string_view before, std::string_view after) {
  if (before.empty() || after.empty()) return " ";
  // The last character of `before` starts at its last lead byte.
  std::size_t last = before.size() - 1;
  while (last > 0 && before.size() - last < 4 && (static_cast<unsigned char>(before[last]) & 0xc0) == 0x80) --last;
  const std::u32string end = from_utf8(before.substr(last)), start = from_utf8(after.substr(0, 4));
  return !end.empty() && !start.empty() && is_east_asian(end.back()) && is_east_asian(start.front()) ? "" : " ";
}

float normalise_degrees(float deg) {
  if (deg > -180 && deg <= 180) return deg;  // most glyphs: as they are
  if (!std::isfinite(deg)) return deg;
  deg = std::fmod(deg, 360.0f);
  if (deg <= -180) deg += 360;
  if (deg > 180) deg -= 360;
  return deg;
}

float paragraph_confidence(const std::vector<BuiltLine>& lines) {
  for (const BuiltLine& l : lines)
    if (l.rotated) return 0.0f;
  if (lines.size() <= 1) return 0.85f;
  float r = 1.0f;
  std::vector<float> gaps;
  for (std::size_t k = 0; k + 1 < lines.size(); ++k)
    gaps.push_back(lines[k].baseline - lines[k + 1].baseline);
  if (gaps.size() >= 2) {
    float sum = 0;
    for (float g : gaps) sum += g;
    float mean = sum / float(gaps.size());
    if (mean > 0.1f) {
      float worst = 0;
      for (float g : gaps) worst = std::max(worst, std::fabs(g - mean) / mean);
      r = 1.0f - std::min(worst, 0.6f);
    }
  }
  // The edge lines start at: the right one for lines read from the right.
  const bool from_right =
      std::any_of(lines.begin(), lines.end(), [](const BuiltLine& l) { return l.right_to_left; });
  std::vector<float> sizes, lefts;
  for (const BuiltLine& l : lines) sizes.push_back(l.size);
  for (std::size_t k = 1; k < lines.size(); ++k) lefts.push_back(from_right ? lines[k].x1 : lines[k].x0);
  float z = 1.5f * std::max(median(sizes), 1.0f);
  float o = median(lefts);
  float u = 0;
  for (float x : lefts) u = std::max(u, std::fabs(x - o));
  float c = r - 0.4f * std::min(u / z, 1.0f);
  return std::clamp(c, 0.0f, 1.0f);
}

TextLayout build_layout(const std::vector<CharRecord>& all, float page_height) {
  // 1. Control characters go, except whitespace. (Each thread keeps the
  // list for its next page.)
  thread_local std::vector<const CharRecord*> chars;
  chars.clear();
  if (chars.capacity() < all.size()) chars.reserve(std::max(all.size(), 2 * chars.capacity()));
  bool finite = true;  // the sort keys
  for (const CharRecord& c : all)
    if (!is_dropped_control(c.ch)) {
      chars.push_back(&c);
      finite = finite && std::isfinite(c.origin_x) && std::isfinite(c.origin_y) && std::isfinite(c.left);
    }

  // 2. Top of the page first, then left to right (content mostly comes so
  // already).
  auto reading = [](const CharRecord* a, const CharRecord* b) {
    if (greater(a->origin_y, b->origin_y)) return true;
    if (less(a->origin_y, b->origin_y)) return false;
    return less(a->origin_x, b->origin_x);
  };
  sort_nearly_sorted(chars.begin(), chars.end(), reading, finite);

  // 3. Lines: characters within a quarter em of the line's mean baseline.
  // Each line is a stretch of the sorted characters.
  std::vector<std::size_t> line_starts;
  double sum_y = 0, sum_size = 0;
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const CharRecord& c = *chars[i];
    if (!line_starts.empty()) {
      std::size_t n = i - line_starts.back();
      float mean_y = float(sum_y / double(n));
      float mean_size = float(sum_size / double(n));
      float tol = 0.25f * std::max({mean_size, c.size, 1.0f});
      if (!(std::fabs(c.origin_y - mean_y) > tol)) {
        sum_y += c.origin_y;
        sum_size += c.size;
        continue;
      }
    }
    line_starts.push_back(i);
    sum_y = c.origin_y;
    sum_size = c.size;
  }
  line_starts.push_back(chars.size());

  // 4-6. Words, column segments and runs; each segment is a line.
  // Gutters between columns cut the lines they run through.
  std::vector<RowChars> rows;
  rows.reserve(line_starts.size());
  for (std::size_t k = 0; k + 1 < line_starts.size(); ++k) {
    auto first = chars.begin() + std::ptrdiff_t(line_starts[k]);
    auto last = chars.begin() + std::ptrdiff_t(line_starts[k + 1]);
    auto by_left = [](const CharRecord* a, const CharRecord* b) { return less(a->left, b->left); };
    sort_nearly_sorted(first, last, by_left, finite);
    rows.push_back(RowChars{&*first, std::size_t(last - first)});
  }
  const GutterCuts gutters = find_gutters(rows);
  // A page is right to left when most of its strong characters are.
  int direction = 0;
  for (const CharRecord* c : chars) direction += strong_direction(c->ch);
  const bool rtl_page = direction > 0;
  std::vector<BuiltLine> lines;
  SegmentBuilder segment;
  for (std::size_t k = 0; k < rows.size(); ++k)
    split_line(rows[k].chars, rows[k].count, gutters.cuts[k], rtl_page, segment, lines);

  // 7. The typical line gap and the largest gap a paragraph spans.
  std::vector<float> nearest;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    bool found = false;
    float best = 0;
    for (std::size_t j = 0; j < lines.size(); ++j) {
      float d = lines[i].baseline - lines[j].baseline;
      if (!(d > 0.01f) || !overlaps(lines[i], lines[j])) continue;
      if (!found || d < best) best = d;
      found = true;
    }
    if (found) nearest.push_back(best);
  }
  float typical;
  if (!nearest.empty()) {
    typical = median(nearest);
  } else if (!lines.empty()) {
    std::vector<float> sizes;
    for (const BuiltLine& l : lines) sizes.push_back(l.size);
    typical = 1.25f * median(sizes);
  } else {
    typical = 15.0f;
  }
  const float max_gap = std::max(typical, 0.1f) * 1.6f;

  // 8. Reading order of lines.
  std::stable_sort(lines.begin(), lines.end(), [](const BuiltLine& a, const BuiltLine& b) {
    if (greater(a.baseline, b.baseline)) return true;
    if (less(a.baseline, b.baseline)) return false;
    return less(a.x0, b.x0);
  });

  // 9. Paragraphs.
  struct Forming {
    std::vector<std::size_t> lines;
    std::vector<float> sizes;
    float em = 1;  // max(median of sizes, 1), kept up to date
  };
  std::vector<Forming> paras;
  for (std::size_t li = 0; li < lines.size(); ++li) {
    const BuiltLine& l = lines[li];
    std::size_t chosen = paras.size();
    float best_dy = 0;
    for (std::size_t pi = 0; pi < paras.size(); ++pi) {
      const Forming& p = paras[pi];
      const BuiltLine& q = lines[p.lines.back()];
      float dy = q.baseline - l.baseline;
      if (!(dy > 0.01f && dy <= max_gap)) continue;
      const float em = p.em;
      if (!(std::fabs(l.size - em) <= 0.1f * em)) continue;
      // Lines read from the right line up on their right edges, their
      // first line indented from the right.
      const bool from_right = l.right_to_left || q.right_to_left;
      const float indent = from_right ? l.x1 - q.x1 : q.x0 - l.x0;
      bool ok;
      if (p.lines.size() == 1 && indent > 1.5f * em)
        ok = indent <= 4 * em;
      else
        ok = std::fabs(indent) <= 1.5f * em;
      if (!ok) continue;
      if (chosen == paras.size() || dy < best_dy) {
        chosen = pi;
        best_dy = dy;
      }
    }
    if (chosen == paras.size()) paras.emplace_back();
    paras[chosen].lines.push_back(li);
    paras[chosen].sizes.push_back(l.size);
    paras[chosen].em = std::max(median(paras[chosen].sizes), 1.0f);
  }

  // 10. Records.
  TextLayout layout;
  layout.paragraphs.reserve(paras.size());
  std::vector<BuiltLine> pl;
  for (const Forming& f : paras) {
    pl.clear();
    for (std::size_t li : f.lines) pl.push_back(std::move(lines[li]));
    float x0 = pl[0].x0, x1 = pl[0].x1, top = pl[0].top, bottom = pl[0].bottom;
    for (const BuiltLine& l : pl) {
      x0 = std::min(x0, l.x0);
      x1 = std::max(x1, l.x1);
      top = std::max(top, l.top);
      bottom = std::min(bottom, l.bottom);
    }
    Paragraph p;
    p.rect = top_left_rect(x0, x1, top, bottom, page_height);
    p.confidence = paragraph_confidence(pl);
    p.lines.reserve(pl.size());
    for (BuiltLine& l : pl) {
      Line out;
      out.rect = top_left_rect(l.x0, l.x1, l.top, l.bottom, page_height);
      out.baseline_y = page_height - l.baseline;
      out.text = std::move(l.text);
      out.runs = std::move(l.runs);
      out.char_indices = std::move(l.char_indices);
      out.right_to_left = l.right_to_left;
      for (Run& r : out.runs) {
        r.y_pts = out.rect.y_pts;
        r.h_pts = out.rect.h_pts;
      }
      p.lines.push_back(std::move(out));
    }
    layout.paragraphs.push_back(std::move(p));
  }

  // 11. Reading order: top to bottom, and where gutters part columns,
  // column after column (right to left on a right-to-left page).
  std::vector<OrderBox> boxes, bands;
  boxes.reserve(layout.paragraphs.size());
  for (const Paragraph& p : layout.paragraphs)
    boxes.push_back({p.rect.x_pts, p.rect.y_pts, p.rect.x_pts + p.rect.w_pts, p.rect.y_pts + p.rect.h_pts});
  for (const Gutter& g : gutters.gutters) bands.push_back({g.x0, page_height - g.top, g.x1, page_height - g.bottom});
  const std::vector<std::size_t> order = reading_order(boxes, bands, rtl_page);
  std::vector<Paragraph> ordered;
  ordered.reserve(order.size());
  for (std::size_t i : order) ordered.push_back(std::move(layout.paragraphs[i]));
  layout.paragraphs = std::move(ordered);
  for (std::size_t i = 0; i < layout.paragraphs.size(); ++i)
    layout.paragraphs[i].id = std::uint32_t(i);
  chars.clear();
  if (chars.capacity() > (1u << 16)) chars = {};
  return layout;
}

Json to_json(const MatchRect& r) {
  Json j = Json::object();
  j["x_pts"] = json_f32(r.x_pts);
  j["y_pts"] = json_f32(r.y_pts);
  j["w_pts"] = json_f32(r.w_pts);
  j["h_pts"] = json_f32(r.h_pts);
  return j;
}

Json to_json(const Run& r) {
  Json j = Json::object();
  j["text"] = r.text;
  j["font_name"] = r.font_name;
  j["size"] = json_f32(r.size);
  j["color"] = Json::array({r.color[0], r.color[1], r.color[2], r.color[3]});
  j["serif"] = r.serif;
  j["fixed"] = r.fixed;
  j["bold"] = r.bold;
  j["italic"] = r.italic;
  j["object_indices"] = r.object_indices;
  j["char_range"] = Json::array({r.char_range[0], r.char_range[1]});
  j["x_pts"] = json_f32(r.x_pts);
  j["w_pts"] = json_f32(r.w_pts);
  j["y_pts"] = json_f32(r.y_pts);
  j["h_pts"] = json_f32(r.h_pts);
  return j;
}

Json to_json(const Line& l) {
  Json j = Json::object();
  j["rect"] = to_json(l.rect);
  j["baseline_y"] = json_f32(l.baseline_y);
  j["text"] = l.text;
  Json runs = Json::array();
  for (const Run& r : l.runs) runs.push_back(to_json(r));
  j["runs"] = std::move(runs);
  return j;
}

Json to_json(const Paragraph& p) {
  Json j = Json::object();
  j["id"] = p.id;
  j["rect"] = to_json(p.rect);
  j["confidence"] = json_f32(p.confidence);
  Json lines = Json::array();
  for (const Line& l : p.lines) lines.push_back(to_json(l));
  j["lines"] = std::move(lines);
  return j;
}

Json to_json(const TextLayout& t) {
  Json paras = Json::array();
  for (const Paragraph& p : t.paragraphs) paras.push_back(to_json(p));
  Json j = Json::object();
  j["paragraphs"] = std::move(paras);
  if (t.quarter_turns) j["quarter_turns"] = t.quarter_turns;
  return j;
}

}  // namespace qv::engine
