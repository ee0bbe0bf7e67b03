// Many pages to PNG in one request: recorded on the engine thread, drawn
// and encoded on the encoder threads, several pages at once.
#pragma once

#include "engine/engine_thread.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace qv::engine {

// Renders each page as render_page_png does (the same pixels and bytes).
// Every page is recorded here in turn and handed to an encoder thread,
// which draws and encodes it; a page that cannot be recorded is drawn here.
// The engine waits only when the encoder queue is full, so the pages held
// at once stay few. reply is called once, by whichever thread finishes the
// last page. The whole batch fails with "unknown doc_id {}" when the
// document is not open; a page that fails answers its own error
// ("no page {}: {}", "render failed: ...", "png encode failed: ...").
void render_pages_png_async(EngineThread& e, DocId id, const std::vector<PageWidth>& pages,
                            std::function<void(Result<PagePngs>)> reply);

}  // namespace qv::engine
