#include "engine/page_model.h"

#include "engine/content_walker_private.h"
#include "engine/content_writer.h"
#include "engine/render_budget.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace qv::engine {

std::vector<std::uint32_t> PageModel::char_objects(const PageChar& c) const {
  std::vector<std::uint32_t> out;
  // The range test also turns away kNoIndex, which is larger than any index in use.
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

namespace {

// A picture that cannot be read (a width of zero, a broken stream) stops
// the reading of the whole page: in its place the resource store gets a
// transparent pixel, which the interpreter then takes without reading it
// again. Answers whether any picture was replaced.
bool stand_in_for_broken_images(fz_context* ctx, pdf_document* doc, pdf_obj* resources, int depth = 0) {
  if (!resources || depth > 8) return false;
  bool replaced = false;
  pdf_obj* xobjects = mu::call(ctx, [&] { return pdf_dict_get(ctx, resources, PDF_NAME(XObject)); });
  const int n = mu::call(ctx, [&] { return pdf_dict_len(ctx, xobjects); });
  for (int i = 0; i < n; ++i) {
    pdf_obj* x = mu::call(ctx, [&] { return pdf_dict_get_val(ctx, xobjects, i); });
    pdf_obj* subtype = mu::call(ctx, [&] { return pdf_dict_get(ctx, x, PDF_NAME(Subtype)); });
    if (pdf_name_eq(ctx, subtype, PDF_NAME(Form))) {
      // A form already marked is one being visited further up, so a form that contains itself ends
      // here. That outer visit owns the mark and clears it.
      if (mu::call(ctx, [&] { return pdf_mark_obj(ctx, x); })) continue;
      pdf_obj* inner = nullptr;
      try {
        inner = mu::call(ctx, [&] { return pdf_dict_get(ctx, x, PDF_NAME(Resources)); });
        // The recursive call stands first so that an earlier replacement cannot short-circuit it
        // and leave this form's pictures unchecked.
        replaced = stand_in_for_broken_images(ctx, doc, inner, depth + 1) || replaced;
      } catch (const mu::Error&) {
      }
      pdf_unmark_obj(ctx, x);
      continue;
    }
    if (!pdf_name_eq(ctx, subtype, PDF_NAME(Image))) continue;
    try {
      // Loaded just to learn whether it fails; the reference is dropped at once.
      fz_image* img = mu::call(ctx, [&] { return pdf_load_image(ctx, doc, x); });
      fz_drop_image(ctx, img);
    } catch (const mu::Error& e) {
      // Running out of memory or being aborted says nothing about the picture, so it must not be
      // replaced for that.
      if (e.code() == FZ_ERROR_MEMORY || e.code() == FZ_ERROR_ABORT) throw;
      mu::call(ctx, [&] {
        fz_pixmap* pix = fz_new_pixmap(ctx, fz_device_gray(ctx), 1, 1, nullptr, 0);
        fz_pixmap* clear = nullptr;
        fz_image* mask = nullptr;
        fz_image* img = nullptr;
        // MuPDF's errors jump out of the try block, so variables set inside it need fz_var to hold
        // their values in the cleanup.
        fz_var(clear);
        fz_var(mask);
        fz_var(img);
        fz_try(ctx) {
          fz_clear_pixmap_with_value(ctx, pix, 0);
          clear = fz_new_pixmap(ctx, fz_device_gray(ctx), 1, 1, nullptr, 0);
          fz_clear_pixmap_with_value(ctx, clear, 0);
          mask = fz_new_image_from_pixmap(ctx, clear, nullptr);
          img = fz_new_image_from_pixmap(ctx, pix, mask);
          // Stored under the picture's own object, where a later load looks first. The store takes
          // its own reference, so those made here are dropped on success and failure alike.
          pdf_store_item(ctx, x, img, fz_image_size(ctx, img));
        }
        fz_always(ctx) {
          fz_drop_image(ctx, img);
          fz_drop_image(ctx, mask);
          fz_drop_pixmap(ctx, clear);
          fz_drop_pixmap(ctx, pix);
        }
        fz_catch(ctx) fz_rethrow(ctx);
      });
      replaced = true;
    }
  }
  return replaced;
}

}  // namespace

PageModel PageModel::load(fz_context* ctx, pdf_document* doc, int index) {
  PageHelper page = PageHelper::lookup(ctx, doc, index);
  pdf_obj* resources = page.resources();
  pdf_obj* contents = page.contents();
  // Reading stays within the limits of a render: a page whose content
  // expands without end (a decompression bomb) is refused, not read for
  // minutes into gigabytes.
  auto read = [&](bool retried) {
    PageModel m;
    m.page_ = index;
    m.page_ctm_ = page.to_displayed();
    m.width_ = page.width();
    m.height_ = page.height();
    RenderBudget budget(0, kReadLimits);
    walk::ContentWalker w(ctx, doc, m, nullptr, nullptr);
    try {
      // Read again, pictures that cannot be read stand in for by ones that
      // draw nothing.
      w.run(resources, contents, budget.cookie(), retried);
    } catch (const mu::Error& e) {
      // When a limit was hit, the error is just its consequence: control falls through to the
      // throw below, which names the limit.
      if (budget.stopped().empty() && w.overflow().empty()) {
        if (!retried && e.code() != FZ_ERROR_MEMORY && e.code() != FZ_ERROR_ABORT) {
          // The answer is ignored because the second read also runs the walker with `retried` set,
          // which may succeed even when no picture was replaced here.
          stand_in_for_broken_images(ctx, doc, resources);
          return std::optional<PageModel>();
        }
        throw;
      }
    }
    std::string stopped = w.overflow();
    if (stopped.empty()) stopped = budget.stopped();
    if (!stopped.empty()) throw mu::Error(FZ_ERROR_ABORT, stopped);
    // Errors the interpreter passed over may have cut the page short.
    if (!retried && budget.skipped() > 0 && stand_in_for_broken_images(ctx, doc, resources))
      return std::optional<PageModel>();
    w.finish();
    return std::optional<PageModel>(std::move(m));
  };
  if (auto m = read(false)) return std::move(*m);
  return std::move(*read(true));
}

// ---------------------------------------------------------------------------
// Editing

namespace {

template <typename T>
void insert_sorted(std::vector<T>& v, const T& x) {
  // Finds the first element not less than x: adding 4 to {2, 5} gives {2, 4, 5}, adding 5 changes
  // nothing. Pairs sort by object, then glyph.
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
  // One ordinal serves the object and its copies, since a folded object shows the same text.
  for (std::uint32_t o : model.char_objects(c)) remove_glyph(o, c.glyph);
}

void PageEditor::append(const NewText& text) {
  // The size before the push is the new element's index. Text, image, text gives (true, 0),
  // (false, 0), (true, 1), which commit follows to keep the drawing order across both lists.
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
    // The walker needs a model to fill as it counts. This one gets the same geometry as in load
    // and is thrown away afterwards.
    PageModel scratch;
    scratch.page_ctm_ = page.to_displayed();
    scratch.width_ = page.width();
    scratch.height_ = page.height();
    walk::ContentWalker w(ctx, doc_, scratch, this, chain.get());
    w.keep_unreadable_in(bb);
    // Runs with the flag of a second read, so a picture that cannot be read does not stop the
    // rewrite.
    w.run(resources, contents, nullptr, true);
    pdf_processor* p = chain.get();
    // Closing lets the processor finish its output, so it must come before the buffer is read.
    mu::call(ctx, [&] { pdf_close_processor(ctx, p); });
    loose = w.loose();
  }
  unsigned char* data = nullptr;
  std::size_t len = fz_buffer_storage(ctx, body.get(), &data);
  // The view points into `body`, which lives until after the writer's commit.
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
