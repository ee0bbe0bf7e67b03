#include "engine/render_pages.h"
#include "engine/page_tree.h"

#include "codec/encode_pool.h"
#include "engine/documents.h"

#include <memory>
#include <mutex>
#include <new>

namespace qv::engine {

namespace {

// The pages of one batch as they finish, on whichever threads.
class Batch {
 public:
  Batch(std::size_t pages, std::function<void(Result<PagePngs>)> reply)
      : pngs_(pages, Error{"render failed: the page was not drawn"}), left_(pages), reply_(std::move(reply)) {}

  void finish(std::size_t index, Result<Bytes> png) {
    std::function<void(Result<PagePngs>)> reply;
    {
      std::lock_guard lock(mutex_);
      pngs_[index] = std::move(png);
      if (--left_ > 0) return;
      reply = std::move(reply_);
    }
    // Nobody else touches the pages once the last one is in.
    reply(std::move(pngs_));
  }

 private:
  std::mutex mutex_;
  PagePngs pngs_;
  std::size_t left_;
  std::function<void(Result<PagePngs>)> reply_;
};

// Draws (when recorded, band by band into the PNG) and encodes one page;
// never throws.
Result<Bytes> draw_and_encode(std::shared_ptr<const PageRecording> recording, std::shared_ptr<PageImage> image) {
  try {
    if (recording) return recording->draw_png();
    return encode_page(*image);
  } catch (const std::bad_alloc&) {
    return Error{"png encode failed: out of memory"};
  }
}

}  // namespace

void render_pages_png_async(EngineThread& e, DocId id, const std::vector<PageWidth>& pages,
                            std::function<void(Result<PagePngs>)> reply) {
  OpenDoc* od = e.find(id);
  if (!od) return reply(Error{unknown_doc(id)});
  if (pages.empty()) return reply(PagePngs{});
  int count = 0;
  try {
    count = settled_page_count(e.ctx(), od->pdf());
  } catch (const mu::Error&) {
    // every page then answers render_page_image's own error
  }
  auto batch = std::make_shared<Batch>(pages.size(), std::move(reply));
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const PageWidth p = pages[i];
    if (p.page >= count) {
      // Its error, worded as a single page's render words it.
      auto drawn = render_page_image(e, id, p.page, p.width_px, false);
      batch->finish(i, drawn ? encode_page(*drawn) : Result<Bytes>(Error{drawn.error()}));
      continue;
    }
    auto recording = record_page(e, id, p.page, p.width_px, false);
    if (!recording) {
      batch->finish(i, Error{recording.error()});
      continue;
    }
    std::shared_ptr<const PageRecording> rec = std::move(*recording);
    std::shared_ptr<PageImage> image;
    if (!rec) {
      // Content the recording could not hold: drawn here, with its own fallbacks.
      auto drawn = render_page_image(e, id, p.page, p.width_px, false);
      if (!drawn) {
        batch->finish(i, Error{drawn.error()});
        continue;
      }
      image = std::make_shared<PageImage>(std::move(drawn).value());
    }
    try {
      codec::encode_later([batch, i, rec, image]() mutable {
        Result<Bytes> png = draw_and_encode(std::move(rec), std::move(image));
        batch->finish(i, std::move(png));
      });
    } catch (const std::bad_alloc&) {
      batch->finish(i, Error{"render failed: out of memory"});
    }
  }
}

}  // namespace qv::engine
