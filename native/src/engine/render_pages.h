// Many pages to PNG in one request, drawn and encoded on page workers
// (page_workers.h), several pages at once.
#pragma once

#include "engine/engine_thread.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace qv::engine {

// Renders each page as render_page_png does (the same pixels and bytes) on
// page workers with their own copies of the document; the engine thread only
// hands the batch out and goes on with its next request. reply is called
// once, by whichever worker finishes last. The whole batch fails with
// "unknown doc_id {}" when the document is not open; a page that fails
// answers its own error ("no page {}: {}", "render failed: ...", "png encode
// failed: ..."). A background batch's workers run nicer (BatchControl).
void render_pages_png_async(EngineThread& e, DocId id, const std::vector<PageWidth>& pages, bool background,
                            std::function<void(Result<PagePngs>)> reply);

}  // namespace qv::engine
