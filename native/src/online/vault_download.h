// The check a downloaded cloud file passes before it replaces the cached
// copy: it opens as the open path opens a file and ends as a PDF ends (its
// end-of-file marker in the last 1024 bytes), with the expected number of
// pages when that is known. A file that needs a password must read whole
// without it: no repair, every object where the cross-reference puts it,
// every stream's data all there, and its page tree's count (when the tree
// lies outside object streams).
#pragma once

#include "engine/engine.h"
#include "util/bytes.h"
#include "util/result.h"

#include <cstdint>
#include <optional>

namespace qv::online {

// "Stowbox answered something other than a PDF: " and the open error,
// "Stowbox answered a PDF that is cut short: …",
// "Stowbox answered a protected PDF that does not read whole: " and why, or
// "Stowbox answered a PDF of N pages, not the M expected".
Status check_downloaded_pdf(const engine::EngineHandle& engine, const Bytes& bytes,
                            std::optional<std::uint32_t> expected_pages);

}  // namespace qv::online
