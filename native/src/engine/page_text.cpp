#include "engine/page_text.h"

#include <cmath>

namespace qv::engine {

std::optional<std::string> page_error(fz_context* ctx, pdf_document* doc, int page) {
  const std::string no_page = "no page " + std::to_string(page) + ": ";
  int count;
  try {
    count = mu::call(ctx, [&] { return pdf_count_pages(ctx, doc); });
    if (page < count) {
      mu::call(ctx, [&] { (void)pdf_lookup_page_obj(ctx, doc, page); });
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

std::vector<CharRecord> layout_chars(const PageModel& m,
                                     std::vector<std::vector<std::uint32_t>>& objects) {
  const float h = m.height();
  const std::vector<PageChar>& chars = m.chars();
  // Each text object's characters stand for it and its folded copies.
  objects.assign(m.objects().size(), {});
  for (std::size_t k = 0; k < m.objects().size(); ++k) {
    objects[k].push_back(std::uint32_t(k));
    const auto& copies = m.objects()[k].copies;
    objects[k].insert(objects[k].end(), copies.begin(), copies.end());
  }
  std::vector<CharRecord> out;
  out.reserve(chars.size());
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const PageChar& c = chars[i];
    // A generated word space separates words the content sets apart by
    // position alone; a generated line break adds nothing the lines lack.
    if (c.generated && c.unicode != U' ') continue;
    if (!(std::isfinite(c.origin.x) && std::isfinite(c.origin.y) && std::isfinite(c.size) &&
          std::isfinite(c.box.x0) && std::isfinite(c.box.y0) && std::isfinite(c.box.x1) &&
          std::isfinite(c.box.y1)))
      continue;
    CharRecord r;
    if (c.font < m.fonts().size()) {
      const PageFont& f = m.fonts()[c.font];
      r.font_name = f.name;
      r.serif = f.serif;
      r.fixed = f.fixed;
      r.bold = f.bold;
      r.italic = f.italic;
    }
    if (!c.generated && !c.in_form && c.object < objects.size()) r.object_indices = objects[c.object];
    r.ch = c.unicode;
    r.left = std::min(c.box.x0, c.box.x1);
    r.right = std::max(c.box.x0, c.box.x1);
    r.top = h - std::min(c.box.y0, c.box.y1);
    r.bottom = h - std::max(c.box.y0, c.box.y1);
    r.origin_x = c.origin.x;
    r.origin_y = h - c.origin.y;
    r.size = c.size;
    r.color = {c.fill.r, c.fill.g, c.fill.b, c.fill.a};
    r.angle = c.angle;
    r.char_index = std::uint32_t(i);
    out.push_back(std::move(r));
  }
  return out;
}

Result<TextLayout> text_layout_for_page(EngineThread& e, DocId id, std::uint16_t page) {
  auto model = read_page_model(e, id, page);
  if (!model) return Error{model.error()};
  std::vector<std::vector<std::uint32_t>> objects;
  return build_layout(layout_chars(*model, objects), model->height());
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
  e.layout_cache.emplace(LayoutKey{id, page, epoch}, std::make_shared<const TextLayout>(*layout));
  return layout;
}

}  // namespace qv::engine
