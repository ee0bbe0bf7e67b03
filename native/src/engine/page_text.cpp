#include "engine/page_text.h"
#include "engine/page_tree.h"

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
  if (auto err = page_error(e.ctx(), od->pdf(), page)) return Error{*err};
  try {
    return PageModel::load(e.ctx(), od->pdf(), page);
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

TextFrame text_frame(const PageModel& m) {
  std::size_t count[4] = {0, 0, 0, 0};
  std::size_t vertical = 0, all = 0;
  for (const PageChar& c : m.chars()) {
    if (c.generated || is_white_space(c.unicode) || !std::isfinite(c.angle)) continue;
    ++all;
    if (c.font < m.fonts().size() && m.fonts()[c.font].vertical && std::fabs(c.angle) <= 45.0f) ++vertical;
    // (-45, 45] reads left to right, (45, 135] up the page, and so on.
    int q = int(std::floor((c.angle + 45.0f) / 90.0f));
    ++count[((q % 4) + 4) % 4];
  }
  // Nine in ten: labels set across a vertical page would otherwise be
  // read a letter at a time.
  if (10 * vertical >= 9 * all && vertical > 0) {
    // Down the page as text turned a quarter clockwise runs.
    TextFrame f = TextFrame::turned(3, m.width(), m.height());
    f.vertical = true;
    return f;
  }
  int best = 0;
  for (int q = 1; q < 4; ++q)
    if (count[q] > count[best]) best = q;
  return TextFrame::turned(best, m.width(), m.height());
}

void layout_chars(const PageModel& m, const TextFrame& frame, std::vector<std::uint32_t>& objects,
                  std::vector<CharRecord>& out) {
  const float h = frame.height;
  const fz_matrix to_frame = frame.to_frame;
  const bool turned = frame.quarter != 0;
  const float turn = frame.vertical ? 0.0f : 90.0f * float(frame.quarter);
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
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const PageChar& c = chars[i];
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
      if (drawn >= out.size()) continue;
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
    r.size = c.size;
    r.color = {c.fill.r, c.fill.g, c.fill.b, c.fill.a};
    r.angle = turned ? normalise_degrees(c.angle - turn) : c.angle;
    r.char_index = std::uint32_t(i);
    drawn = out.size() - 1;
  }
}

TextLayout frame_layout(const PageModel& m, const TextFrame& frame) {
  // Each thread keeps its buffers for the next page (unless a huge page
  // grew them), so that pages do not ask for new memory one after another.
  thread_local std::vector<std::uint32_t> objects;
  thread_local std::vector<CharRecord> records;
  layout_chars(m, frame, objects, records);
  TextLayout layout = build_layout(records, frame.height);
  constexpr std::size_t kKept = 1 << 16;
  records.clear();
  if (records.capacity() > kKept) records = {};
  if (objects.capacity() > kKept) objects = {};
  return layout;
}

TextLayout displayed_layout(TextLayout layout, const TextFrame& frame) {
  if (frame.quarter == 0) return layout;
  layout.quarter_turns = std::uint8_t(frame.quarter);
  for (Paragraph& p : layout.paragraphs) {
    p.rect = frame.displayed_rect(p.rect);
    for (Line& l : p.lines) {
      const MatchRect line = l.rect;
      l.rect = frame.displayed_rect(line);
      for (Run& r : l.runs) {
        MatchRect run = frame.displayed_rect(MatchRect{r.x_pts, line.y_pts, r.w_pts, line.h_pts});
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
