// Content model extraction: two passes over the selected pages (text layout
// and sizes first, then blocks), then the title and the outline.
#include "export/content.h"
#include "engine/page_tree.h"

#include "codec/png.h"
#include "engine/documents.h"
#include "engine/page_text.h"
#include "engine/page_workers.h"
#include "export/page_images.h"
#include "util/unicode.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace qv::exporter {

using engine::EngineThread;

bool TextBlock::right_to_left() const {
  const auto n = std::count_if(lines.begin(), lines.end(), [](const engine::Line& l) { return l.right_to_left; });
  return 2 * std::size_t(n) > lines.size();
}

bool PageContent::has_text() const {
  return std::any_of(blocks.begin(), blocks.end(),
                     [](const Block& b) { return std::holds_alternative<TextBlock>(b); });
}

bool DocumentContent::has_text() const {
  return std::any_of(pages.begin(), pages.end(), [](const PageContent& p) { return p.has_text(); });
}

float modal_body_size(const std::vector<std::pair<float, std::size_t>>& sizes) {
  std::vector<std::pair<float, std::size_t>> buckets;
  for (auto [size, count] : sizes) {
    float s = std::round(size * 2.0f) / 2.0f;
    auto it = std::find_if(buckets.begin(), buckets.end(),
                           [&](const auto& b) { return std::fabs(b.first - s) < 0.001f; });
    if (it != buckets.end())
      it->second += count;
    else
      buckets.emplace_back(s, count);
  }
  if (buckets.empty()) return 12;
  const std::pair<float, std::size_t>* best = &buckets[0];
  for (const auto& b : buckets)
    if (b.second >= best->second) best = &b;
  return best->first;
}

namespace {

// The code points of the layout's text (valid UTF-8): its bytes that are
// not continuation bytes.
std::size_t char_count(const std::string& s) {
  return std::size_t(std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xc0) != 0x80; }));
}

// The size of the run with the most characters (the first of equals); none
// when no run has any.
std::optional<float> dominant_size(const std::vector<engine::Line>& lines) {
  std::optional<float> dominant;
  std::size_t most = 0;
  for (const auto& line : lines)
    for (const auto& run : line.runs) {
      std::size_t n = char_count(run.text);
      if (n > most) {
        most = n;
        dominant = run.size;
      }
    }
  return dominant;
}

std::uint8_t level_of(std::optional<float> dominant, float body_size) {
  float ratio = body_size > 0 ? dominant.value_or(body_size) / body_size : 1.0f;
  if (ratio >= 1.6f) return 1;
  if (ratio >= 1.3f) return 2;
  if (ratio >= 1.15f) return 3;
  return 0;
}

}  // namespace

std::uint8_t heading_level(const std::vector<engine::Line>& lines, float body_size) {
  return level_of(dominant_size(lines), body_size);
}

namespace {

struct Box {
  float x0, y0, x1;
};

Box box_of(const Block& b) {
  if (const auto* t = std::get_if<TextBlock>(&b)) return {t->rect.x_pts, t->rect.y_pts, t->rect.x_pts + t->rect.w_pts};
  const auto& i = std::get<ImageBlock>(b);
  return {i.x_pts, i.y_pts, i.x_pts + i.w_pts};
}

// NaN compares as equal to everything.
bool less(float a, float b) { return a < b; }

// Whether `b` stands after `a` read top to bottom, then left to right.
bool after(const Box& a, const Box& b) {
  if (less(a.y0, b.y0)) return true;
  if (less(b.y0, a.y0)) return false;
  return less(a.x0, b.x0);
}

bool side_by_side(const Box& a, const Box& b) { return !(a.x0 < b.x1 && b.x0 < a.x1); }

// Where a picture goes among the text blocks (before the one at the index
// answered): before the first block of its column that stands after it;
// else after the last block of its column; else before the first block
// that stands after it anywhere on the page.
std::size_t picture_slot(const Box& image, const std::vector<Box>& text) {
  std::size_t last_in_column = text.size();
  for (std::size_t k = 0; k < text.size(); ++k) {
    if (side_by_side(image, text[k])) continue;
    if (after(image, text[k])) return k;
    last_in_column = k;
  }
  if (last_in_column < text.size()) return last_in_column + 1;
  for (std::size_t k = 0; k < text.size(); ++k)
    if (after(image, text[k])) return k;
  return text.size();
}

}  // namespace

void order_blocks(std::vector<Block>& blocks) {
  std::vector<Block> text, images;
  for (Block& b : blocks) (std::holds_alternative<TextBlock>(b) ? text : images).push_back(std::move(b));
  std::stable_sort(images.begin(), images.end(),
                   [](const Block& a, const Block& b) { return after(box_of(a), box_of(b)); });
  std::vector<Box> text_boxes;
  text_boxes.reserve(text.size());
  for (const Block& t : text) text_boxes.push_back(box_of(t));
  std::vector<std::vector<Block>> before(text.size() + 1);
  for (Block& i : images) before[picture_slot(box_of(i), text_boxes)].push_back(std::move(i));
  blocks.clear();
  for (std::size_t k = 0; k <= text.size(); ++k) {
    for (Block& i : before[k]) blocks.push_back(std::move(i));
    if (k < text.size()) blocks.push_back(std::move(text[k]));
  }
}

namespace {

// What the first pass keeps of a page for the second.
struct PageText {
  std::vector<engine::Paragraph> paragraphs;
  std::vector<std::optional<float>> dominant;  // per paragraph, its dominant_size
  std::vector<fz_matrix> image_ctms;  // top-level image objects, displayed space
  engine::TextFrame frame;            // the page as its text reads upright
};

// The Info dictionary's Title, unless missing or blank.
std::optional<std::string> read_title(fz_context* ctx, pdf_document* doc) {
  std::string title;
  try {
    const char* t = mu::call(ctx, [&] {
      pdf_obj* info = pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Info));
      return pdf_dict_get_text_string(ctx, info, PDF_NAME(Title));
    });
    title = t ? t : "";
  } catch (const mu::Error&) {
    return std::nullopt;
  }
  std::u32string u = from_utf8(title);
  if (std::all_of(u.begin(), u.end(), [](char32_t c) { return is_white_space(c); })) return std::nullopt;
  return title;
}

// The page a destination (array, name or string) names; -1 when none.
int dest_page(fz_context* ctx, pdf_document* doc, pdf_obj* dest) {
  if (pdf_is_name(ctx, dest) || pdf_is_string(ctx, dest)) dest = pdf_lookup_dest(ctx, doc, dest);
  if (pdf_is_dict(ctx, dest)) dest = pdf_dict_get(ctx, dest, PDF_NAME(D));
  if (!pdf_is_array(ctx, dest)) return -1;
  pdf_obj* page = pdf_array_get(ctx, dest, 0);
  if (!pdf_is_dict(ctx, page)) return -1;
  return pdf_lookup_page_number(ctx, doc, page);
}

// One bookmark, then its children one level deeper. Items already seen (an
// outline that loops back) and levels past 255 are left out.
void walk_outline(fz_context* ctx, pdf_document* doc, pdf_obj* item, int depth,
                  std::set<int>& seen, std::vector<OutlineEntry>& out) {
  for (; pdf_is_dict(ctx, item); item = pdf_dict_get(ctx, item, PDF_NAME(Next))) {
    int num = pdf_to_num(ctx, item);
    if (num > 0 && !seen.insert(num).second) return;
    OutlineEntry entry;
    entry.depth = std::uint8_t(depth);
    try {
      const char* title = mu::call(ctx, [&] { return pdf_dict_get_text_string(ctx, item, PDF_NAME(Title)); });
      entry.title = title ? title : "";
      int page = mu::call(ctx, [&] {
        pdf_obj* dest = pdf_dict_get(ctx, item, PDF_NAME(Dest));
        if (!dest) {
          pdf_obj* action = pdf_dict_get(ctx, item, PDF_NAME(A));
          if (pdf_name_eq(ctx, pdf_dict_get(ctx, action, PDF_NAME(S)), PDF_NAME(GoTo)))
            dest = pdf_dict_get(ctx, action, PDF_NAME(D));
        }
        return dest ? dest_page(ctx, doc, dest) : -1;
      });
      if (page >= 0 && page <= 0xffff) entry.page = std::uint16_t(page);
    } catch (const mu::Error&) {
    }
    out.push_back(std::move(entry));
    if (depth < 255) walk_outline(ctx, doc, pdf_dict_get(ctx, item, PDF_NAME(First)), depth + 1, seen, out);
  }
}

std::vector<OutlineEntry> read_outline(fz_context* ctx, pdf_document* doc) {
  std::vector<OutlineEntry> out;
  try {
    pdf_obj* first = mu::call(ctx, [&] {
      pdf_obj* outlines = pdf_dict_get(ctx, pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root)),
                                       PDF_NAME(Outlines));
      return pdf_dict_get(ctx, outlines, PDF_NAME(First));
    });
    std::set<int> seen;
    walk_outline(ctx, doc, first, 0, seen, out);
  } catch (const mu::Error&) {
  }
  return out;
}

Result<ImageBlock> full_page_image(EngineThread& e, engine::DocId id, std::uint16_t page, float w, float h) {
  auto width_px = std::uint32_t(std::lround(double(w) * 150.0 / 72.0));
  auto image =
      engine::render_page_image(e, id, page, std::max<std::uint32_t>(width_px, 1), false, {}, engine::Picture::PageImage);
  if (!image) return Error{image.error()};
  auto png = engine::encode_page(*image);
  if (!png) return Error{png.error()};
  ImageBlock b;
  b.png = std::move(*png);
  b.w_pts = w;
  b.h_pts = h;
  b.px_width = std::uint32_t(image->width());
  b.px_height = std::uint32_t(image->height());
  b.full_page = true;
  return b;
}

}  // namespace

Result<std::vector<std::uint16_t>> document_pages(EngineThread& e, engine::DocId id, const ExportOptions& options) {
  engine::OpenDoc* od = e.find(id);
  if (!od) return Error{"unknown doc_id " + std::to_string(id)};
  int count;
  try {
    fz_context* ctx = e.ctx();
    pdf_document* doc = od->pdf();
    count = engine::page_count(ctx, doc);
  } catch (const mu::Error& err) {
    return Error{err.what()};
  }
  return selected_pages(options, std::size_t(count));
}

Result<DocumentContent> extract(EngineThread& e, engine::DocId id, const ExportOptions& options,
                                const engine::JobControl& job) {
  engine::OpenDoc* od = e.find(id);
  if (!od) return Error{engine::unknown_doc(id)};
  fz_context* ctx = e.ctx();
  pdf_document* doc = od->pdf();
  int count = 0;
  try {
    count = engine::page_count(ctx, doc);
  } catch (const mu::Error& err) {
    return Error{std::string("export: ") + err.what()};
  }
  const std::vector<std::uint16_t> pages = selected_pages(options, std::size_t(std::max(count, 0)));
  const auto n = std::uint32_t(pages.size());

  DocumentContent content;
  std::vector<PageText> texts(n);
  std::vector<std::vector<std::pair<float, std::size_t>>> page_sizes(n);
  std::vector<std::pair<float, float>> dims(n);
  // The first pass reads each page on the page workers, from copies of the
  // document; what it keeps is gathered in page order.
  auto source = engine::DocSource::of(e, id);
  if (!source) return Error{source.error()};
  engine::PageWork read = [&](engine::DocCopy& copy, std::size_t i) -> Status {
    auto model = engine::read_page_model(copy.ctx(), copy.doc(), pages[i]);
    if (!model) return Error{model.error()};
    // A page whose text a /Rotate turns is read as the text stands: blocks,
    // rows and the page size are those of the page turned upright.
    texts[i].frame = engine::text_frame(*model);
    engine::TextLayout layout = engine::frame_layout(*model, texts[i].frame);
    auto& sizes = page_sizes[i];
    for (auto& para : layout.paragraphs) {
      texts[i].dominant.push_back(dominant_size(para.lines));
      for (auto& line : para.lines) {
        // What no writer reads goes here, on the worker's own heap.
        line.char_indices = {};
        for (auto& run : line.runs) {
          run.object_indices = {};
          // Runs of one size in a row count as one entry: the same buckets,
          // in the same order.
          const std::size_t n = char_count(run.text);
          if (!sizes.empty() && sizes.back().first == run.size)
            sizes.back().second += n;
          else
            sizes.emplace_back(run.size, n);
        }
      }
    }
    texts[i].paragraphs = std::move(layout.paragraphs);
    dims[i] = {texts[i].frame.width, texts[i].frame.height};
    for (const auto& obj : model->objects())
      if (obj.kind == engine::ObjectKind::Image && !obj.unreadable)
        texts[i].image_ctms.push_back(fz_concat(obj.matrix, model->page_ctm()));
    return ok_status();
  };
  engine::BatchControl control;
  control.cancel = job.cancel;
  control.started = [&](std::size_t i) {
    job.report(std::uint32_t(i), 2 * n, "Reading page " + std::to_string(pages[i] + 1));
  };
  if (Status s = engine::run_batch(*source, n, read, control); !s) return Error{s.error()};
  std::vector<std::pair<float, std::size_t>> sizes;
  for (const auto& page : page_sizes) sizes.insert(sizes.end(), page.begin(), page.end());
  content.body_size = modal_body_size(sizes);

  for (std::uint32_t i = 0; i < n; ++i) {
    if (job.cancelled()) return Error{"cancelled"};
    const std::uint16_t p = pages[i];
    job.report(n + i, 2 * n, "Extracting page " + std::to_string(p + 1));
    PageContent page;
    page.index = p;
    page.width_pts = dims[i].first;
    page.height_pts = dims[i].second;
    for (std::size_t k = 0; k < texts[i].paragraphs.size(); ++k) {
      engine::Paragraph& para = texts[i].paragraphs[k];
      TextBlock t;
      t.level = level_of(texts[i].dominant[k], content.body_size);
      t.lines = std::move(para.lines);
      t.rect = para.rect;
      page.blocks.emplace_back(std::move(t));
    }
    const bool has_text = !page.blocks.empty();
    if (has_text && options.include_images && !texts[i].image_ctms.empty()) {
      auto images = top_level_images(ctx, doc, p, texts[i].image_ctms);
      if (!images) return Error{images.error()};
      for (auto& img : *images) {
        engine::MatchRect r = texts[i].frame.frame_rect({img.x_pts, img.y_pts, img.w_pts, img.h_pts});
        img.x_pts = r.x_pts;
        img.y_pts = r.y_pts;
        img.w_pts = r.w_pts;
        img.h_pts = r.h_pts;
        page.blocks.emplace_back(std::move(img));
      }
    }
    if (!has_text) {
      auto whole = full_page_image(e, id, p, page.width_pts, page.height_pts);
      if (!whole) return Error{whole.error()};
      page.blocks.emplace_back(std::move(*whole));
    }
    order_blocks(page.blocks);
    content.pages.push_back(std::move(page));
  }

  content.title = read_title(ctx, doc);
  content.outline = read_outline(ctx, doc);
  job.report(2 * n, 2 * n, "Converting");
  return content;
}

}  // namespace qv::exporter
