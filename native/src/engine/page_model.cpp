#include "engine/page_model.h"

#include "engine/content_walker_private.h"
#include "engine/content_writer.h"
#include "engine/render_budget.h"

#include <algorithm>
#include <utility>

namespace qv::engine {

std::vector<std::uint32_t> PageModel::char_objects(const PageChar& c) const {
  std::vector<std::uint32_t> out;
  if (c.generated || c.in_form || c.object >= objects_.size()) return out;
  out.push_back(c.object);
  const std::vector<std::uint32_t>& copies = objects_[c.object].copies;
  out.insert(out.end(), copies.begin(), copies.end());
  return out;
}

PageModel::~PageModel() {
  walk::give_back(chars_, walk::scratch().chars);
  walk::give_back(objects_, walk::scratch().objects);
}

PageModel PageModel::load(fz_context* ctx, pdf_document* doc, int index) {
  PageHelper page = PageHelper::lookup(ctx, doc, index);
  pdf_obj* resources = page.resources();
  pdf_obj* contents = page.contents();
  PageModel m;
  m.page_ = index;
  m.page_ctm_ = page.to_displayed();
  m.width_ = page.width();
  m.height_ = page.height();
  // Reading stays within the limits of a render: a page whose content
  // expands without end (a decompression bomb) is refused, not read for
  // minutes into gigabytes.
  RenderBudget budget(0, kReadLimits);
  walk::ContentWalker w(ctx, doc, m, nullptr, nullptr);
  try {
    w.run(resources, contents, budget.cookie());
  } catch (const mu::Error&) {
    if (budget.stopped().empty() && w.overflow().empty()) throw;
  }
  std::string stopped = w.overflow();
  if (stopped.empty()) stopped = budget.stopped();
  if (!stopped.empty()) throw mu::Error(FZ_ERROR_ABORT, stopped);
  w.finish();
  return m;
}

// ---------------------------------------------------------------------------
// Editing

namespace {

template <typename T>
void insert_sorted(std::vector<T>& v, const T& x) {
  auto it = std::lower_bound(v.begin(), v.end(), x);
  if (it == v.end() || *it != x) v.insert(it, x);
}

}  // namespace

void PageEditor::remove_object(std::uint32_t index) { insert_sorted(removed_objects_, index); }

void PageEditor::remove_glyph(std::uint32_t object, std::uint32_t glyph) {
  insert_sorted(removed_glyphs_, std::make_pair(object, glyph));
}

void PageEditor::remove_char(const PageModel& model, const PageChar& c) {
  if (c.generated || c.in_form || c.glyph == kNoIndex) return;
  for (std::uint32_t o : model.char_objects(c)) remove_glyph(o, c.glyph);
}

void PageEditor::append(const NewText& text) {
  order_.emplace_back(true, texts_.size());
  texts_.push_back(text);
}

void PageEditor::append(const NewImage& image) {
  order_.emplace_back(false, images_.size());
  images_.push_back(image);
}

bool PageEditor::empty() const {
  return removed_objects_.empty() && removed_glyphs_.empty() && order_.empty();
}

void PageEditor::commit() {
  if (empty()) return;
  fz_context* ctx = ctx_;
  ContentWriter out(ctx, doc_, page_);
  const PageHelper& page = out.page();
  pdf_obj* resources = page.resources();
  pdf_obj* contents = page.contents();

  // The original content with the removals applied, on the walk that reads
  // the page, so that it finds the objects the indices name.
  mu::Buffer body(ctx, mu::call(ctx, [&] { return fz_new_buffer(ctx, 4096); }));
  bool loose = false;
  {
    fz_buffer* bb = body.get();
    mu::Processor chain(ctx, mu::call(ctx, [&] { return pdf_new_buffer_processor(ctx, bb, 0); }));
    PageModel scratch;
    scratch.page_ctm_ = page.to_displayed();
    scratch.width_ = page.width();
    scratch.height_ = page.height();
    walk::ContentWalker w(ctx, doc_, scratch, this, chain.get());
    w.run(resources, contents);
    pdf_processor* p = chain.get();
    mu::call(ctx, [&] { pdf_close_processor(ctx, p); });
    loose = w.loose();
  }
  unsigned char* data = nullptr;
  std::size_t len = fz_buffer_storage(ctx, body.get(), &data);
  out.keep(std::string_view(reinterpret_cast<const char*>(data), len), loose);

  for (auto [is_text, k] : order_) {
    if (is_text)
      out.append(texts_[k]);
    else
      out.append(images_[k]);
  }
  out.commit();
}

}  // namespace qv::engine
