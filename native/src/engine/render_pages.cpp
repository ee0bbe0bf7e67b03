#include "engine/render_pages.h"

#include "engine/documents.h"
#include "engine/engine_thread.h"
#include "engine/page_workers.h"

#include <memory>
#include <new>

namespace qv::engine {

void render_pages_png_async(EngineThread& e, DocId id, const std::vector<PageWidth>& pages, bool background,
                            std::function<void(Result<PagePngs>)> reply) {
  auto source = DocSource::of(e, id);
  if (!source) return reply(Error{source.error()});
  // Pages drawn in a batch first: page 1 made ready for a first render goes.
  e.find(id)->first_page.reset();
  if (pages.empty()) return reply(PagePngs{});
  constexpr const char* kNotDrawn = "render failed: the page was not drawn";
  // Each slot is written by the one worker that took its page, and read
  // once every worker has ended.
  auto pngs = std::make_shared<PagePngs>(pages.size(), Error{kNotDrawn});
  auto asked = std::make_shared<const std::vector<PageWidth>>(pages);
  PageWork work = [pngs, asked](DocCopy& copy, std::size_t i) -> Status {
    const PageWidth p = (*asked)[i];
    Result<Bytes> png = Error{"png encode failed: out of memory"};
    try {
      png = copy_page_png(copy.ctx(), copy.doc(), copy.id(), p.page, p.width_px);
    } catch (const std::bad_alloc&) {
    }
    (*pngs)[i] = std::move(png);
    return ok_status();  // a page's failure is its own answer
  };
  BatchControl control;
  control.background = background;
  start_batch(
      std::move(*source), pages.size(), std::move(work),
      [pngs, reply = std::move(reply)](Status s) {
        // A copy that could not be opened leaves its pages with that error.
        if (!s)
          for (auto& png : *pngs)
            if (!png && png.error() == kNotDrawn) png = Error{"render failed: " + s.error()};
        reply(std::move(*pngs));
      },
      std::move(control));
}

}  // namespace qv::engine
