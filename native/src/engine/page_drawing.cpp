// Drawing the pages of open documents and of page workers' copies: page
// images, recordings drawn on other threads, and their PNGs.
#include "engine/documents.h"

#include "codec/encode_pool.h"
#include "codec/png.h"
#include "engine/first_page_ahead.h"
#include "engine/page_bands.h"
#include "engine/page_colours.h"
#include "engine/page_picture.h"
#include "engine/page_redraw.h"
#include "engine/page_tree.h"

#include <sys/mman.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

namespace qv::engine {

namespace {

// Blocks of page pixels, mapped from the system rather than taken from the
// heap, so that a freed page goes back at once instead of staying in some
// thread's heap. The last one freed is kept: drawing into memory already
// touched costs no page faults.
class PixelStore {
 public:
  static PixelStore& get() {
    static PixelStore* store = new PixelStore;  // outlives detached threads
    return *store;
  }

  // A block of at least `size` bytes, whose real size is put in `size`.
  std::uint8_t* take(std::size_t& size) {
    // This thread's own last block first: page workers drawing at once
    // each reuse theirs, without a mapping (and the system's lock on the
    // address space) a page.
    if (Block b = mine().take_fitting(size); b.data) {
      size = b.size;
      return b.data;
    }
    {
      std::lock_guard lock(mutex_);
      if (Block b = shared_.take_fitting(size); b.data) {
        size = b.size;
        return b.data;
      }
    }
    size = (size + 4095) & ~std::size_t(4095);
    // Populated at once: one call instead of a page fault per page touched.
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    return static_cast<std::uint8_t*>(p);
  }

  // Kept by this thread when it keeps none (given back to the system when
  // it ends), else kept for any thread, the newest there replacing the last.
  void give_back(std::uint8_t* data, std::size_t size) {
    Block drop{data, size};
    if (mine().keep(drop)) return;
    {
      std::lock_guard lock(mutex_);
      std::swap(drop, shared_.block);
    }
    if (drop.data) munmap(drop.data, drop.size);
  }

 private:
  struct Block {
    std::uint8_t* data = nullptr;
    std::size_t size = 0;
  };
  struct Slot {
    Block block;
    Block take_fitting(std::size_t size) {
      if (!block.data || block.size < size || block.size > size + size / 4) return {};
      return std::exchange(block, Block{});
    }
    bool keep(Block b) {
      if (block.data) return false;
      block = b;
      return true;
    }
    ~Slot() {
      if (block.data) munmap(block.data, block.size);
    }
  };
  static Slot& mine() {
    thread_local Slot slot;
    return slot;
  }
  std::mutex mutex_;
  Slot shared_;
};

std::unique_ptr<std::uint8_t[], PageImage::Release> take_pixels(std::size_t size) {
  std::uint8_t* p = PixelStore::get().take(size);
  return {p, PageImage::Release{size}};
}

}  // namespace

void PageImage::Release::operator()(std::uint8_t* p) const {
  if (p) PixelStore::get().give_back(p, size);
}

PageImage::PageImage(int width, int height, int components)
    : width_(width),
      height_(height),
      components_(components),
      // Not cleared: the page is drawn over white.
      samples_(take_pixels(std::size_t(width) * height * components)) {}

Bytes PageImage::rgba() const {
  Bytes out(std::size_t(width()) * height() * 4);
  int n = components();
  std::uint8_t* d = out.data();
  for (int y = 0; y < height(); ++y) {
    const std::uint8_t* s = samples() + y * stride();
    for (int x = 0; x < width(); ++x, s += n, d += 4) {
      d[0] = s[0];
      d[1] = n >= 3 ? s[1] : s[0];
      d[2] = n >= 3 ? s[2] : s[0];
      d[3] = 255;
    }
  }
  return out;
}

namespace {

// The pixel size of a page drawn `width_px` wide, within the purpose's cap.
Result<std::pair<int, int>> image_size(fz_rect bounds, std::uint32_t width_px, Picture purpose) {
  // The page's size as PageSize reports it.
  auto size = picture_size(purpose, double(bounds.x1) - bounds.x0, double(bounds.y1) - bounds.y0, double(width_px));
  if (!size) return Error{size.error()};
  return std::pair<int, int>{size->width, size->height};
}

// Pixels a band of a page drawn straight into its PNG holds.
constexpr std::size_t kDrawBandBytes = 256u << 10;
// Device pixels around a band whose objects are still run through it.
constexpr float kBandMargin = 4;

// The band pixels drawn at once on all threads: at most one and a half
// times the largest band under way (or a few ordinary bands), so pages
// whose bands cannot be cut small (a tall figure, a whole-page image) are
// not all drawn at once. A band is always let in when none is under way.
class BandGate {
 public:
  static BandGate& get() {
    static BandGate* gate = new BandGate;  // outlives detached threads
    return *gate;
  }

  void enter(std::size_t bytes) {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] {
      if (drawing_.empty()) return true;
      std::size_t largest = std::max(bytes, *std::max_element(drawing_.begin(), drawing_.end()));
      return in_use_ + bytes <= std::max(kFloor, largest + largest / 2);
    });
    drawing_.push_back(bytes);
    in_use_ += bytes;
  }

  void leave(std::size_t bytes) {
    {
      std::lock_guard lock(mutex_);
      drawing_.erase(std::find(drawing_.begin(), drawing_.end(), bytes));
      in_use_ -= bytes;
    }
    room_.notify_all();
  }

 private:
  static constexpr std::size_t kFloor = 8 * kDrawBandBytes;
  std::mutex mutex_;
  std::condition_variable room_;
  std::vector<std::size_t> drawing_;
  std::size_t in_use_ = 0;
};

// This thread's buffer for an ordinary band.
std::uint8_t* band_buffer() {
  thread_local std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[kDrawBandBytes]);
  return buffer.get();
}

// Holds a place at the gate for one band.
class BandPass {
 public:
  explicit BandPass(std::size_t bytes) : bytes_(bytes) { BandGate::get().enter(bytes); }
  ~BandPass() { BandGate::get().leave(bytes_); }
  BandPass(const BandPass&) = delete;
  BandPass& operator=(const BandPass&) = delete;

 private:
  std::size_t bytes_;
};

// This thread's own MuPDF context, sharing the engine's caches.
fz_context* thread_context() {
  thread_local mu::Context ctx = mu::Context::clone_for_thread();
  return ctx.get();
}

}  // namespace

PageRecording::~PageRecording() {
  if (fz_context* ctx = list_ ? (maker_ ? maker_ : thread_context()) : nullptr) fz_drop_display_list(ctx, list_);
}

Result<PageImage> PageRecording::draw() const {
  fz_context* ctx = maker_ ? maker_ : thread_context();
  if (!ctx) return Error{"render failed: no drawing context on this thread"};
  RenderBudget budget(doc_, RenderLimits{}.for_pixels(std::uint64_t(width_) * std::uint64_t(height_)));
  try {
    PageImage image(width_, height_, gray_ ? 1 : 3);
    fz_colorspace* cs = gray_ ? fz_device_gray(ctx) : fz_device_rgb(ctx);
    unsigned char* samples = image.samples();
    int stride = int(image.stride());
    mu::Pixmap pix(ctx, mu::call(ctx, [&] {
      return fz_new_pixmap_with_data(ctx, cs, width_, height_, nullptr, 0, stride, samples);
    }));
    fz_pixmap* px = pix.get();
    mu::call(ctx, [&] { fz_clear_pixmap_with_value(ctx, px, 255); });
    mu::Device dev(ctx, mu::call(ctx, [&] { return fz_new_draw_device(ctx, ctm_, px); }));
    fz_device* d = dev.get();
    fz_cookie* cookie = budget.cookie();
    mu::call(ctx, [&] {
      fz_run_display_list(ctx, list_, d, fz_identity, fz_infinite_rect, cookie);
      fz_close_device(ctx, d);
    });
    if (std::string why = budget.stopped(); !why.empty()) return Error{"render failed: " + why};
    return image;
  } catch (const mu::Error& err) {
    return Error{budget.failure(err.what())};
  } catch (const std::bad_alloc&) {
    return Error{"render failed: out of memory"};
  }
}

Result<Bytes> PageRecording::draw_png() const {
  fz_context* ctx = maker_ ? maker_ : thread_context();
  if (!ctx) return Error{"render failed: no drawing context on this thread"};
  // A colour render of a page that is grey everywhere is written as grey: a
  // third of the bytes. A page all in DeviceGray is drawn in grey, which
  // gives the same pixels for a third of the work. One that only may be
  // grey is drawn in colour and each band checked; a page found to hold
  // colour after all is drawn again in colour.
  const PageColours colours = gray_ ? PageColours::Grey : page_colours(ctx, list_);
  const bool draw_grey = colours == PageColours::Grey;
  const int n = draw_grey ? 1 : 3;
  const std::size_t stride = std::size_t(width_) * n;
  bool as_grey = colours == PageColours::MaybeGrey;
  for (;;) {
    codec::PngWriter png;
    if (Status s = png.begin(std::uint32_t(width_), std::uint32_t(height_), n, as_grey ? 1 : n); !s)
      return Error{"png encode failed: " + s.error()};
    RenderBudget budget(doc_, RenderLimits{}.for_pixels(std::uint64_t(width_) * std::uint64_t(height_)));
    bool colour_found = false;
    try {
      const int band_rows = int(std::clamp<std::size_t>(kDrawBandBytes / stride, 1, std::size_t(height_)));
      const std::vector<int> ends = band_ends(ctx, list_, ctm_, height_, band_rows);
      fz_colorspace* cs = draw_grey ? fz_device_gray(ctx) : fz_device_rgb(ctx);
      const fz_matrix to_page = fz_invert_matrix(ctm_);
      fz_cookie* cookie = budget.cookie();
      for (int y0 = 0; int end : ends) {
        const int rows = end - std::exchange(y0, end);
        const int top = end - rows;
        const std::size_t bytes = stride * std::size_t(rows);
        BandPass pass(bytes);
        // An ordinary band reuses this thread's buffer; a taller one is mapped
        // for the band alone, so no thread keeps it.
        std::unique_ptr<std::uint8_t[], PageImage::Release> tall(nullptr, PageImage::Release{});
        if (bytes > kDrawBandBytes) tall = take_pixels(bytes);
        std::uint8_t* samples = tall ? tall.get() : band_buffer();
        // The band is drawn with the page's own transform, clipped to its
        // rows; objects that cannot reach it are left out (with a margin for
        // anti-aliased edges).
        const fz_irect box{0, top, width_, end};
        const fz_rect near = fz_transform_rect(
            fz_make_rect(-kBandMargin, float(top) - kBandMargin, float(width_) + kBandMargin,
                         float(end) + kBandMargin),
            to_page);
        mu::Pixmap pix(ctx, mu::call(ctx, [&] {
          return fz_new_pixmap_with_bbox_and_data(ctx, cs, box, nullptr, 0, samples);
        }));
        fz_pixmap* px = pix.get();
        mu::call(ctx, [&] { fz_clear_pixmap_with_value(ctx, px, 255); });
        mu::Device dev(ctx, mu::call(ctx, [&] { return fz_new_draw_device(ctx, ctm_, px); }));
        fz_device* d = dev.get();
        mu::Device filter(ctx, new_band_device(ctx, d, ctm_, top, end));
        fz_device* f = filter.get();
        mu::call(ctx, [&] {
          fz_run_display_list(ctx, list_, f, fz_identity, near, cookie);
          fz_close_device(ctx, f);
          fz_close_device(ctx, d);
        });
        if (std::string why = budget.stopped(); !why.empty()) return Error{"render failed: " + why};
        codec::PixelView view{samples, std::uint32_t(width_), std::uint32_t(rows), stride, n};
        if (as_grey && !codec::is_grey(view)) {
          colour_found = true;
          break;
        }
        if (Status s = png.add(view); !s) return Error{"png encode failed: " + s.error()};
      }
    } catch (const mu::Error& err) {
      return Error{budget.failure(err.what())};
    } catch (const std::bad_alloc&) {
      return Error{"render failed: out of memory"};
    }
    if (colour_found) {
      as_grey = false;
      continue;
    }
    auto bytes = png.finish();
    if (!bytes) return Error{"png encode failed: " + bytes.error()};
    return std::move(bytes).value();
  }
}

Result<std::shared_ptr<PageRecording>> record_page(EngineThread& e, DocId id, std::uint16_t page_index,
                                                   std::uint32_t width_px, bool grayscale, Picture purpose) {
  OpenDoc* od = e.find(id);
  if (!od) return Error{unknown_doc(id)};
  return record_copy_page(e.ctx(), od->pdf(), id, page_index, width_px, grayscale, false, purpose);
}

Result<std::shared_ptr<PageRecording>> record_copy_page(fz_context* ctx, pdf_document* doc, DocId id,
                                                        std::uint16_t page_index, std::uint32_t width_px,
                                                        bool grayscale, bool own_context, Picture purpose) {
  auto loaded = load_bounded_page(ctx, doc, page_index);
  if (!loaded) return Error{"no page " + std::to_string(page_index) + ": " + loaded.error()};
  mu::Page& page = loaded->page;
  const fz_rect bounds = loaded->bounds;
  auto size = image_size(bounds, width_px, purpose);
  if (!size) return Error{size.error()};
  auto rec = std::make_shared<PageRecording>();
  if (own_context) rec->maker_ = ctx;
  rec->doc_ = id;
  rec->width_ = size->first;
  rec->height_ = size->second;
  rec->gray_ = grayscale;
  rec->ctm_ = fz_pre_translate(fz_scale(float(rec->width_) / (bounds.x1 - bounds.x0),
                                        float(rec->height_) / (bounds.y1 - bounds.y0)),
                               -bounds.x0, -bounds.y0);
  RenderBudget budget(id, RenderLimits{}.for_pixels(std::uint64_t(rec->width_) * std::uint64_t(rec->height_)));
  try {
    // Drawn by render_page_image, which leaves such images out.
    if (has_oversized_images(ctx, page.get())) return std::shared_ptr<PageRecording>{};
    fz_display_list* list = mu::call(ctx, [&] { return fz_new_display_list(ctx, bounds); });
    fz_device* dev = nullptr;
    try {
      dev = mu::call(ctx, [&] { return fz_new_list_device(ctx, list); });
      pdf_page* p = page.get();
      fz_cookie* cookie = budget.cookie();
      // What the content asks is counted as it is recorded.
      mu::Device counted(ctx, new_counting_device(ctx, dev, bounds, float(rec->width_) / (bounds.x1 - bounds.x0),
                                                  RenderLimits{}.content, &budget));
      fz_device* c = counted.get();
      mu::call(ctx, [&] {
        pdf_run_page(ctx, p, c, fz_identity, cookie);
        fz_close_device(ctx, c);
        fz_close_device(ctx, dev);
      });
      fz_drop_device(ctx, dev);
    } catch (...) {
      if (dev) fz_drop_device(ctx, dev);
      fz_drop_display_list(ctx, list);
      throw;
    }
    // Shared with other threads from here: dropped by whichever thread is last.
    rec->list_ = list;
  } catch (const mu::Error&) {
    if (budget.spent()) return Error{"render failed: " + budget.stopped()};
    return std::shared_ptr<PageRecording>{};
  } catch (const std::bad_alloc&) {
    return Error{"render failed: out of memory"};
  }
  // A page that spent its time or operators being recorded would spend them
  // being drawn too: refused at once.
  if (budget.spent()) return Error{"render failed: " + budget.stopped()};
  if (!budget.stopped().empty() || budget.skipped() > 0) return std::shared_ptr<PageRecording>{};
  return rec;
}

Result<PageImage> render_page_image(EngineThread& e, DocId id, std::uint16_t page_index,
                                    std::uint32_t width_px, bool grayscale,
                                    const RenderLimits& limits, Picture purpose) {
  OpenDoc* od = e.find(id);
  if (!od) return Error{unknown_doc(id)};
  return draw_page_image(e.ctx(), od->pdf(), id, page_index, width_px, grayscale, limits, purpose);
}

Result<PageImage> draw_page_image(fz_context* ctx, pdf_document* doc, DocId id, std::uint16_t page_index,
                                  std::uint32_t width_px, bool grayscale, const RenderLimits& limits,
                                  Picture purpose) {
  const std::string no_page = "no page " + std::to_string(page_index) + ": ";

  int count;
  try {
    count = settled_page_count(ctx, doc);
  } catch (const mu::Error& err) {
    return Error{no_page + err.what()};
  }
  if (page_index >= count)
    return Error{no_page + "page index out of range (the document has " + std::to_string(count) +
                 (count == 1 ? " page)" : " pages)")};

  auto loaded = load_bounded_page(ctx, doc, page_index);
  if (!loaded) return Error{no_page + loaded.error()};
  mu::Page& page = loaded->page;
  const fz_rect bounds = loaded->bounds;

  auto size = image_size(bounds, width_px, purpose);
  if (!size) return Error{size.error()};
  PictureDraw how;
  how.grayscale = grayscale;
  how.doc = id;
  how.limits = limits;
  return draw_loaded_page(ctx, page.get(), bounds, RasterSize{size->first, size->second}, how);
}

Result<Bytes> encode_page(const PageImage& image) {
  codec::PixelView view{image.samples(), std::uint32_t(image.width()),
                        std::uint32_t(image.height()), image.stride(), image.components()};
  // Grey pages go as grey PNGs: a third of the bytes to move and decode.
  auto png = codec::encode_png(view, codec::PngColour::Least);
  if (!png) return Error{"png encode failed: " + png.error()};
  return std::move(png).value();
}

Result<Bytes> copy_page_png(fz_context* ctx, pdf_document* doc, DocId id, std::uint16_t page, std::uint32_t width_px) {
  int count = 0;
  try {
    count = settled_page_count(ctx, doc);
  } catch (const mu::Error&) {
    // draw_page_image answers with its own words
  }
  if (page < count) {
    auto recording = record_copy_page(ctx, doc, id, page, width_px, false, true);
    if (!recording) return Error{recording.error()};
    if (*recording) return (*recording)->draw_png();
  }
  // Past the end, or content the recording could not hold: drawn whole,
  // with its own fallbacks and error texts.
  auto image = draw_page_image(ctx, doc, id, page, width_px, false);
  if (!image) return Error{image.error()};
  return encode_page(*image);
}

Result<Bytes> render_page_png(EngineThread& e, DocId id, std::uint16_t page, std::uint32_t width_px) {
  auto image = render_page_image(e, id, page, width_px, false);
  if (!image) return Error{image.error()};
  return encode_page(*image);
}

namespace {

// Pages drawn and not yet encoded. The engine draws the next page while one
// is encoding, but no further ahead, so at most two page images are alive.
struct Encoding {
  std::mutex mutex;
  std::condition_variable done;
  int pending = 0;
};

bool has_unsaved_changes(fz_context* ctx, pdf_document* doc) {
  try {
    return mu::call(ctx, [&] { return pdf_has_unsaved_changes(ctx, doc) != 0; });
  } catch (const mu::Error&) {
    return true;
  }
}

Encoding& encoding() {
  static Encoding* state = new Encoding;  // outlives detached threads
  return *state;
}

}  // namespace

void render_page_png_async(EngineThread& e, DocId id, std::uint16_t page, std::uint32_t width_px,
                           std::function<void(Result<Bytes>)> reply, Picture purpose) {
  if (OpenDoc* od = e.find(id); od && od->first_page) {
    // The first render of the document: page 1, unchanged since the open,
    // is drawn on the copy that read it meanwhile.
    std::shared_ptr<FirstPageAhead> ahead = std::move(od->first_page);
    if (page == 0 && purpose == Picture::View && !has_unsaved_changes(e.ctx(), od->pdf()) &&
        ahead->take(od->first_page_num, width_px, reply))
      return;
  }
  Encoding& enc = encoding();
  {
    std::unique_lock lock(enc.mutex);
    enc.done.wait(lock, [&] { return enc.pending <= 1; });
  }
  auto image = render_page_image(e, id, page, width_px, false, {}, purpose);
  if (!image) return reply(Error{image.error()});
  // std::function wants a copyable job; the image is shared with it.
  auto held = std::make_shared<PageImage>(std::move(image).value());
  auto finished = [&enc] {
    {
      std::lock_guard lock(enc.mutex);
      --enc.pending;
    }
    enc.done.notify_all();
  };
  {
    std::lock_guard lock(enc.mutex);
    ++enc.pending;
  }
  try {
    codec::encode_later([held = std::move(held), reply = std::move(reply), finished]() mutable {
      Result<Bytes> png = Error{"png encode failed: out of memory"};
      try {
        png = encode_page(*held);
      } catch (const std::bad_alloc&) {
      }
      held.reset();  // the pixels go before the caller wakes
      finished();
      reply(std::move(png));
    });
  } catch (...) {
    finished();  // never queued: the caller answers the failure
    throw;
  }
}

}  // namespace qv::engine
