#include "engine/page_text.h"
#include "engine/page_tree.h"
#include "textlayout/columns.h"

#include "util/unicode.h"

#include <algorithm>
#include <cmath>

namespace qv::engine {

std::optional<std::string> page_error(fz_context* ctx, pdf_document* doc, int page) {
  const std::string no_page = "no page " + std::to_string(page) + ": ";
  int count;
  try {
    count = settled_page_count(ctx, doc);
    if (page < count) {
      (void)settled_page(ctx, doc, page);
      return std::nullopt;
    }
  } catch (const mu::Error& err) {
    return no_page + err.what();
  }
  return no_page + "page index out of range (the document has " + std::to_string(count) +
         (count == 1 ? " page)" : " pages)");
}

Result<PageModel> read_page_model(EngineThread& e, DocId id, std::uint16_t page) {
  OpenDoc* od = e.find(id);
  if (!od) return Error{unknown_doc(id)};
  return read_page_model(e.ctx(), od->pdf(), page);
}

Result<PageModel> read_page_model(fz_context* ctx, pdf_document* doc, std::uint16_t page) {
  if (auto err = page_error(ctx, doc, page)) return Error{*err};
  try {
    return PageModel::load(ctx, doc, page);
  } catch (const mu::Error& err) {
    return Error{std::string("could not load page text: ") + err.what()};
  }
}

TextFrame TextFrame::turned(int quarter, float w, float h) {
  TextFrame f;
  f.quarter = ((quarter % 4) + 4) % 4;
  switch (f.quarter) {
    case 1:  // text running up the page
      f.to_frame = fz_make_matrix(0, 1, -1, 0, h, 0);
      break;
    case 2:  // upside down
      f.to_frame = fz_make_matrix(-1, 0, 0, -1, w, h);
      break;
    case 3:  // text running down the page
      f.to_frame = fz_make_matrix(0, -1, 1, 0, 0, w);
      break;
    default:
      break;
  }
  f.width = f.quarter % 2 ? h : w;
  f.height = f.quarter % 2 ? w : h;
  f.to_displayed = fz_invert_matrix(f.to_frame);
  return f;
}

namespace {

MatchRect map_rect(const MatchRect& r, const fz_matrix& m) {
  fz_rect b = fz_transform_rect(fz_make_rect(r.x_pts, r.y_pts, r.x_pts + r.w_pts, r.y_pts + r.h_pts), m);
  return MatchRect{b.x0, b.y0, b.x1 - b.x0, b.y1 - b.y0};
}

}  // namespace

MatchRect TextFrame::frame_rect(const MatchRect& displayed) const {
  return quarter ? map_rect(displayed, to_frame) : displayed;
}

MatchRect TextFrame::displayed_rect(const MatchRect& frame) const {
  return quarter ? map_rect(frame, to_displayed) : frame;
}

namespace {

TextLayout chars_layout(const PageModel& m, const TextFrame& frame, const std::vector<bool>* only);

bool counted(const PageChar& c) { return !c.generated && !is_white_space(c.unicode) && std::isfinite(c.angle); }

// The counterclockwise quarter turns of a glyph: (-45, 45) reads left to
// right, [45, 135) up the page, and so on.
int quarter_of(float angle) {
  if (angle > -44.0f && angle < 44.0f) return 0;  // well inside the first quarter
  int q = int(std::floor((angle + 45.0f) / 90.0f));
  return ((q % 4) + 4) % 4;
}

bool vertical_font(const PageModel& m, const PageChar& c) {
  return c.font < m.fonts().size() && m.fonts()[c.font].vertical;
}

// Per character, whether it is set down a vertical line: a vertical font's
// glyph, or one of a horizontal font set as programs that draw each glyph
// on its own set vertical lines (LibreOffice): three or more full-width or
// East Asian glyphs of one size and turn, each a glyph's advance below the
// one before it (a proportional font's kana and stops advance as little as
// half an em), none moved across.
std::vector<bool> set_down(const PageModel& m) {
  const std::vector<PageChar>& chars = m.chars();
  std::vector<bool> down(chars.size(), false);
  for (std::size_t i = 0; i < chars.size(); ++i) down[i] = !chars[i].generated && vertical_font(m, chars[i]);
  // Whether b stands one glyph below a, both upright in their own frame.
  float turn = 0, ux = 1, uy = 0;  // along the baseline of glyphs turned `turn`, y down
  // The cheap tests first: text set across fails on where b stands.
  auto below = [&](const PageChar& a, const PageChar& b) {
    const float size = a.size;
    if (!(size > 0) || std::fabs(b.size - size) > 0.05f * size) return false;
    if (a.angle != turn) {
      turn = a.angle;
      ux = std::cos(turn / 57.29578f);
      uy = -std::sin(turn / 57.29578f);
    }
    const float dx = b.origin.x - a.origin.x, dy = b.origin.y - a.origin.y;
    const float along = dx * ux + dy * uy, down_by = -dx * uy + dy * ux;
    if (!(std::fabs(along) <= 0.2f * size && down_by >= 0.4f * size && down_by <= 1.25f * size)) return false;
    if (quarter_of(a.angle) != quarter_of(b.angle)) return false;
    auto advance = [&](const PageChar& c) {
      const fz_rect& r = c.box;
      return std::fabs(ux) >= std::fabs(uy) ? r.x1 - r.x0 : r.y1 - r.y0;
    };
    // Kana and stops of a proportional font are narrower, but still East Asian.
    auto full_width = [&](const PageChar& c) {
      return advance(c) >= 0.8f * size || is_east_asian(c.unicode);
    };
    return full_width(a) && full_width(b);
  };
  std::vector<std::size_t> run;
  auto close = [&] {
    if (run.size() >= 3)
      for (std::size_t k : run) down[k] = true;
    run.clear();
  };
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const PageChar& c = chars[i];
    if (!counted(c) || vertical_font(m, c)) {
      if (!c.generated) close();
      continue;
    }
    if (!run.empty() && !below(chars[run.back()], c)) close();
    run.push_back(i);
  }
  close();
  return down;
}

// The frame of vertical lines whose glyphs are turned `quarter`: turned
// upright, then as text turned a quarter clockwise runs down the page.
TextFrame vertical_frame(const PageModel& m, int quarter) {
  TextFrame f = TextFrame::turned(quarter + 3, m.width(), m.height());
  f.vertical = true;
  return f;
}

}  // namespace

TextFrame text_frame(const PageModel& m) {
  const std::vector<PageChar>& chars = m.chars();
  std::vector<bool> vertical(chars.size(), false);
  std::size_t count = 0;
  std::vector<std::pair<std::uint32_t, float>> vf_lines;
  // The vertical lines are those of the turn most vertical glyphs share
  // (upright, unless a /Rotate turns the page).
  const std::vector<bool> down = set_down(m);
  std::size_t turns[4] = {0, 0, 0, 0};
  for (std::size_t i = 0; i < chars.size(); ++i)
    if (down[i] && counted(chars[i])) ++turns[quarter_of(chars[i].angle)];
  const int lines_quarter = int(std::max_element(turns, turns + 4) - turns);
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const PageChar& c = chars[i];
    if (down[i] && (!std::isfinite(c.angle) || quarter_of(c.angle) == lines_quarter)) {
      vertical[i] = true;
      count += counted(c);
    }
  }
  if (count > 0) {
    // Other glyphs set inside a vertical line (figures across a column)
    // read with it; the rest, such as titles and page numbers, read across.
    TextFrame vf = vertical_frame(m, lines_quarter);
    const TextLayout lines = chars_layout(m, vf, &vertical);
    bool across = false;
    for (std::size_t i = 0; i < chars.size(); ++i) {
      if (vertical[i] || !counted(chars[i])) continue;
      const fz_rect b = fz_transform_rect(chars[i].box, vf.to_frame);
      const float x = 0.5f * (b.x0 + b.x1), y = 0.5f * (b.y0 + b.y1);
      const Line* inside = nullptr;
      for (const Paragraph& p : lines.paragraphs) {
        for (const Line& l : p.lines) {
          const MatchRect& r = l.rect;
          if (x >= r.x_pts && x <= r.x_pts + r.w_pts && y >= r.y_pts && y <= r.y_pts + r.h_pts) {
            inside = &l;
            break;
          }
        }
        if (inside) break;
      }
      if (inside) {
        vertical[i] = true;
        vf.set_in_lines.emplace_back(std::uint32_t(i), inside->baseline_y);
      } else {
        across = true;
      }
    }
    if (!across) return vf;
    vf_lines = std::move(vf.set_in_lines);
  }
  std::size_t quarters[4] = {0, 0, 0, 0};
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const PageChar& c = chars[i];
    if (counted(c) && !vertical[i]) ++quarters[quarter_of(c.angle)];
  }
  int best = 0;
  for (int q = 1; q < 4; ++q)
    if (quarters[q] > quarters[best]) best = q;
  TextFrame f = TextFrame::turned(best, m.width(), m.height());
  if (count > 0) {
    f.mixed = true;
    f.lines_quarter = lines_quarter;
    f.in_vertical = std::move(vertical);
    f.set_in_lines = std::move(vf_lines);
  }
  return f;
}

void layout_chars(const PageModel& m, const TextFrame& frame, std::vector<std::uint32_t>& objects,
                  std::vector<CharRecord>& out, const std::vector<bool>* only) {
  const float h = frame.height;
  const fz_matrix to_frame = frame.to_frame;
  const bool turned = frame.quarter != 0;
  // A vertical frame turns the glyphs upright but not their lines.
  const float turn = 90.0f * float(frame.vertical ? (frame.quarter + 1) % 4 : frame.quarter);
  const std::vector<PageChar>& chars = m.chars();
  // Each text object's characters stand for it and its folded copies.
  const std::size_t count = m.objects().size();
  std::vector<std::uint32_t> starts(count + 1);
  objects.clear();
  objects.reserve(count);
  for (std::size_t k = 0; k < count; ++k) {
    starts[k] = std::uint32_t(objects.size());
    objects.push_back(std::uint32_t(k));
    const auto& copies = m.objects()[k].copies;
    objects.insert(objects.end(), copies.begin(), copies.end());
  }
  starts[count] = std::uint32_t(objects.size());
  auto of_object = [&](std::uint32_t k) {
    return std::span<const std::uint32_t>(objects.data() + starts[k], starts[k + 1] - starts[k]);
  };
  out.clear();
  // Room to spare, so that a page a little longer than the last one does
  // not ask for a new buffer.
  if (out.capacity() < chars.size()) out.reserve(std::max(chars.size(), 2 * out.capacity()));
  std::size_t drawn = out.max_size();  // the last drawn character kept
  bool taken = true;                   // whether the last drawn character was
  bool drawn_vertical = false;         // and whether it was of a vertical font
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const PageChar& c = chars[i];
    if (only) {
      if (!c.generated) taken = i < only->size() && (*only)[i];
      if (!taken) continue;
    }
    // A generated word space separates words the content sets apart by
    // position alone; a generated line break adds nothing the lines lack.
    if (c.generated && c.unicode != U' ') continue;
    if (!(std::isfinite(c.origin.x) && std::isfinite(c.origin.y) && std::isfinite(c.size) &&
          std::isfinite(c.box.x0) && std::isfinite(c.box.y0) && std::isfinite(c.box.x1) &&
          std::isfinite(c.box.y1)))
      continue;
    if (c.generated) {
      // It sits where the character before it ends and takes up no room,
      // so that a gap keeps its width (a wide one ends the line's segment).
      // Down a vertical line the layout finds the word breaks itself.
      if (drawn >= out.size() || drawn_vertical) continue;
      CharRecord& r = out.emplace_back(out[drawn]);
      r.object_indices = {};
      r.ch = U' ';
      r.left = r.right;
      r.origin_x = r.right;
      r.char_index = std::uint32_t(i);
      continue;
    }
    // Written in place: a copy of a record just written field by field
    // reads it back before the writes have landed.
    CharRecord& r = out.emplace_back();
    if (c.font < m.fonts().size()) {
      const PageFont& f = m.fonts()[c.font];
      r.font_name = f.name;
      r.serif = f.serif;
      r.fixed = f.fixed;
      r.bold = f.bold;
      r.italic = f.italic;
    }
    if (!c.in_form && c.object < count) r.object_indices = of_object(c.object);
    fz_rect box = c.box;
    fz_point origin = c.origin;
    if (turned) {
      box = fz_transform_rect(box, to_frame);
      origin = fz_transform_point(origin, to_frame);
    }
    r.ch = c.unicode;
    r.left = std::min(box.x0, box.x1);
    r.right = std::max(box.x0, box.x1);
    r.top = h - std::min(box.y0, box.y1);
    r.bottom = h - std::max(box.y0, box.y1);
    r.origin_x = origin.x;
    r.origin_y = h - origin.y;
    if (frame.vertical && !frame.set_in_lines.empty()) {
      auto in_line = std::lower_bound(frame.set_in_lines.begin(), frame.set_in_lines.end(), i,
                                      [](const auto& e, std::size_t k) { return e.first < k; });
      if (in_line != frame.set_in_lines.end() && in_line->first == i) r.origin_y = h - in_line->second;
    }
    r.size = c.size;
    r.color = {c.fill.r, c.fill.g, c.fill.b, c.fill.a};
    r.angle = turn != 0 ? normalise_degrees(c.angle - turn) : c.angle;
    r.char_index = std::uint32_t(i);
    const PageChar* before = i > 0 ? &chars[i - 1] : nullptr;
    r.same_glyph = before && !before->generated && !c.in_form && c.glyph != kNoIndex && before->glyph == c.glyph &&
                   before->object == c.object && drawn < out.size() - 1 && out[drawn].char_index == i - 1;
    drawn = out.size() - 1;
    drawn_vertical = c.font < m.fonts().size() && m.fonts()[c.font].vertical;
  }
}

namespace {

TextLayout chars_layout(const PageModel& m, const TextFrame& frame, const std::vector<bool>* only) {
  // Each thread keeps its buffers for the next page (unless a huge page
  // grew them), so that pages do not ask for new memory one after another.
  thread_local std::vector<std::uint32_t> objects;
  thread_local std::vector<CharRecord> records;
  layout_chars(m, frame, objects, records, only);
  TextLayout layout = build_layout(records, frame.height);
  constexpr std::size_t kKept = 1 << 16;
  records.clear();
  if (records.capacity() > kKept) records = {};
  if (objects.capacity() > kKept) objects = {};
  return layout;
}

// The vertical lines of a mixed page, laid out in their own frame and moved
// into `frame`. A word's edges across are then its line's.
std::vector<Paragraph> vertical_paragraphs(const PageModel& m, const TextFrame& frame) {
  TextFrame vf = vertical_frame(m, frame.lines_quarter);
  vf.set_in_lines = frame.set_in_lines;
  TextLayout v = displayed_layout(chars_layout(m, vf, &frame.in_vertical), vf);
  for (Paragraph& p : v.paragraphs) {
    p.rect = frame.frame_rect(p.rect);
    for (Line& l : p.lines) {
      l.rect = frame.frame_rect(l.rect);
      for (Run& r : l.runs) {
        const MatchRect b = frame.frame_rect(MatchRect{r.x_pts, r.y_pts, r.w_pts, r.h_pts});
        r.x_pts = b.x_pts;
        r.y_pts = b.y_pts;
        r.w_pts = b.w_pts;
        r.h_pts = b.h_pts;
        for (auto& w : r.word_x) w = {b.x_pts, b.x_pts + b.w_pts};
      }
    }
  }
  return std::move(v.paragraphs);
}

// The reading order of a page that is mostly vertical lines: top to bottom
// in bands no box crosses; a band that holds vertical lines reads from the
// right, labels set across in their place among them; a band of text set
// across only keeps that text's order (its boxes' order here).
std::vector<std::size_t> vertical_page_order(const std::vector<OrderBox>& boxes, const std::vector<bool>& is_down) {
  std::vector<std::size_t> idx(boxes.size());
  for (std::size_t i = 0; i < idx.size(); ++i) idx[i] = i;
  std::stable_sort(idx.begin(), idx.end(), [&](std::size_t a, std::size_t b) { return boxes[a].y0 < boxes[b].y0; });
  std::vector<std::size_t> out;
  out.reserve(idx.size());
  auto flush = [&](std::vector<std::size_t>& band) {
    if (std::any_of(band.begin(), band.end(), [&](std::size_t i) { return bool(is_down[i]); })) {
      // A label goes just before the rightmost vertical line under it.
      std::vector<std::pair<float, bool>> key(boxes.size());
      for (std::size_t i : band) {
        key[i] = {boxes[i].x1, !is_down[i]};
        if (is_down[i]) continue;
        bool under = false;
        for (std::size_t k : band)
          if (is_down[k] && boxes[k].x0 < boxes[i].x1 && boxes[i].x0 < boxes[k].x1) {
            key[i].first = under ? std::max(key[i].first, boxes[k].x1) : boxes[k].x1;
            under = true;
          }
      }
      std::stable_sort(band.begin(), band.end(), [&](std::size_t a, std::size_t b) {
        if (key[a] != key[b]) return key[a] > key[b];
        return boxes[a].y0 < boxes[b].y0;
      });
    } else {
      std::sort(band.begin(), band.end());
    }
    out.insert(out.end(), band.begin(), band.end());
    band.clear();
  };
  std::vector<std::size_t> band;
  float bottom = 0;
  for (std::size_t i : idx) {
    if (!band.empty() && boxes[i].y0 >= bottom - 1.0f) flush(band);
    if (band.empty()) bottom = boxes[i].y1;
    band.push_back(i);
    bottom = std::max(bottom, boxes[i].y1);
  }
  flush(band);
  return out;
}

}  // namespace

TextLayout frame_layout(const PageModel& m, const TextFrame& frame) {
  if (!frame.mixed) return chars_layout(m, frame, nullptr);
  std::vector<bool> across(frame.in_vertical.size());
  std::size_t vertical = 0;
  for (std::size_t i = 0; i < across.size(); ++i) {
    across[i] = !frame.in_vertical[i];
    vertical += frame.in_vertical[i] && counted(m.chars()[i]);
  }
  TextLayout layout = chars_layout(m, frame, &across);
  std::vector<Paragraph> down = vertical_paragraphs(m, frame);
  // A paragraph of vertical lines that text set across overlaps (labels at
  // the head of its lines) is read line by line, each line in its place.
  auto overlap = [](const MatchRect& a, const MatchRect& b) {
    return a.x_pts < b.x_pts + b.w_pts && b.x_pts < a.x_pts + a.w_pts && a.y_pts < b.y_pts + b.h_pts &&
           b.y_pts < a.y_pts + a.h_pts;
  };
  std::vector<Paragraph> split;
  for (Paragraph& p : down) {
    const bool crossed = p.lines.size() > 1 && std::any_of(layout.paragraphs.begin(), layout.paragraphs.end(),
                                                           [&](const Paragraph& q) { return overlap(p.rect, q.rect); });
    if (!crossed) {
      split.push_back(std::move(p));
      continue;
    }
    for (Line& l : p.lines) {
      Paragraph one;
      one.rect = l.rect;
      one.confidence = p.confidence;
      one.lines.push_back(std::move(l));
      split.push_back(std::move(one));
    }
  }
  down = std::move(split);
  std::vector<OrderBox> boxes;
  std::vector<bool> is_down;
  for (const auto* group : {&layout.paragraphs, &down})
    for (const Paragraph& p : *group) {
      boxes.push_back({p.rect.x_pts, p.rect.y_pts, p.rect.x_pts + p.rect.w_pts, p.rect.y_pts + p.rect.h_pts});
      is_down.push_back(group == &down);
    }
  std::size_t others = 0;
  for (std::size_t i = 0; i < across.size(); ++i) others += across[i] && counted(m.chars()[i]);
  std::vector<std::size_t> order;
  if (vertical >= others) {
    order = vertical_page_order(boxes, is_down);
  } else {
    // Each group keeps its own order; where they stand decides how the two
    // interleave.
    std::vector<std::size_t> slots = reading_order(boxes, {}, false);
    std::size_t next_across = 0, next_down = layout.paragraphs.size();
    for (std::size_t i : slots) order.push_back(is_down[i] ? next_down++ : next_across++);
  }
  std::vector<Paragraph> merged;
  merged.reserve(order.size());
  for (std::size_t i : order)
    merged.push_back(std::move(i < layout.paragraphs.size() ? layout.paragraphs[i] : down[i - layout.paragraphs.size()]));
  layout.paragraphs = std::move(merged);
  for (std::size_t i = 0; i < layout.paragraphs.size(); ++i) layout.paragraphs[i].id = std::uint32_t(i);
  return layout;
}

TextLayout displayed_layout(TextLayout layout, const TextFrame& frame) {
  if (frame.quarter == 0) return layout;
  layout.quarter_turns = std::uint8_t(frame.quarter);
  for (Paragraph& p : layout.paragraphs) {
    p.rect = frame.displayed_rect(p.rect);
    for (Line& l : p.lines) {
      l.rect = frame.displayed_rect(l.rect);
      for (Run& r : l.runs) {
        MatchRect run = frame.displayed_rect(MatchRect{r.x_pts, r.y_pts, r.w_pts, r.h_pts});
        r.x_pts = run.x_pts;
        r.w_pts = run.w_pts;
        r.y_pts = run.y_pts;
        r.h_pts = run.h_pts;
      }
    }
  }
  return layout;
}

Result<TextLayout> text_layout_for_page(EngineThread& e, DocId id, std::uint16_t page) {
  auto model = read_page_model(e, id, page);
  if (!model) return Error{model.error()};
  const TextFrame frame = text_frame(*model);
  return displayed_layout(frame_layout(*model, frame), frame);
}

Result<TextLayout> get_text_layout(EngineThread& e, DocId id, std::uint16_t page,
                                   std::uint64_t epoch) {
  auto hit = e.layout_cache.find(LayoutKey{id, page, epoch});
  if (hit != e.layout_cache.end()) return TextLayout(*hit->second);
  auto layout = text_layout_for_page(e, id, page);
  if (!layout) return layout;
  auto first = e.layout_cache.lower_bound(LayoutKey{id, page, 0});
  auto last = first;
  while (last != e.layout_cache.end() && std::get<0>(last->first) == id &&
         std::get<1>(last->first) == page)
    ++last;
  e.layout_cache.erase(first, last);
  auto kept = std::make_shared<const TextLayout>(std::move(*layout));
  e.layout_cache.emplace(LayoutKey{id, page, epoch}, kept);
  return TextLayout(*kept);
}

}  // namespace qv::engine
