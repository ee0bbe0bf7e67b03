// Text fields proposed where a page has printed blanks: a field word and a
// colon followed by underscores, a drawn line, or nothing (a Name / Title
// pair). Read from the page object model; nothing is cached.
#pragma once

#include "engine/engine_thread.h"
#include "engine/read_records.h"

#include <optional>
#include <string>
#include <vector>

namespace qv::engine {

// The label of a line that reads as a blank ("Name: ____", "Date:"), as
// printed and trimmed; nothing for any other line.
std::optional<std::string> entry_label(std::u32string_view line);

// The proposed fields of one page, in line order. "unknown doc_id N" for a
// closed document, "no page N: <reason>" for a page that cannot be read.
Result<std::vector<FormField>> suggest_form_fields(EngineThread& e, DocId id, std::uint16_t page);

}  // namespace qv::engine
