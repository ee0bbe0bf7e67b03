// A look at the cross-reference sections a file names, before MuPDF parses
// them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "util/bytes.h"

namespace qv::engine {

// Reads up to len bytes at offset (fewer at the end of the file).
using ReadAt = std::function<std::string(std::uint64_t offset, std::size_t len)>;

// True when a cross-reference stream on the file's /Prev and /XRefStm chain
// declares a field wider than 8 bytes (/W). MuPDF would spend seconds
// reading such a stream; the file is opened through a repair instead.
bool has_oversized_xref_fields(const ReadAt& read, std::uint64_t size);

// Hides the file's last startxref from MuPDF, so that it rebuilds the
// cross-reference table from the objects themselves.
void hide_startxref(Bytes& file);

}  // namespace qv::engine
