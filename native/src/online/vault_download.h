// The check a downloaded cloud file passes before it replaces the cached
// copy: it opens as the open path opens a file, with the expected number of
// pages when that is known. A file that needs a password opens as far as
// its password prompt; its pages are not counted.
#pragma once

#include "engine/engine.h"
#include "util/bytes.h"
#include "util/result.h"

#include <cstdint>
#include <optional>

namespace qv::online {

// "Stowbox answered something other than a PDF: " and the open error, or
// "Stowbox answered a PDF of N pages, not the M expected".
Status check_downloaded_pdf(const engine::EngineHandle& engine, const Bytes& bytes,
                            std::optional<std::uint32_t> expected_pages);

}  // namespace qv::online
