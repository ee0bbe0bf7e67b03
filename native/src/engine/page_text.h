// A page's text as the engine's requests read it: the page object model of
// an open document's page, the text layout built on it (cached per epoch),
// and page search.
#pragma once

#include "engine/engine_thread.h"
#include "engine/page_model.h"
#include "engine/read_records.h"

#include <optional>
#include <string>
#include <vector>

namespace qv::engine {

// "no page N: ..." when the page cannot be found, else nothing.
std::optional<std::string> page_error(fz_context* ctx, pdf_document* doc, int page);

// The object model of a page of an open document. Errors, in this order:
// "unknown doc_id N", "no page N: ...", "could not load page text: ...".
Result<PageModel> read_page_model(EngineThread& e, DocId id, std::uint16_t page);

// The page's characters as build_layout takes them: generated line breaks
// left out, generated word spaces kept as spaces. The records view the
// model's font names and `objects`, which is filled here.
std::vector<CharRecord> layout_chars(const PageModel& m,
                                     std::vector<std::vector<std::uint32_t>>& objects);

// The layout of one page, uncached. Errors as read_page_model.
Result<TextLayout> text_layout_for_page(EngineThread& e, DocId id, std::uint16_t page);

// text_layout_for_page behind the cache: one epoch per (document, page); a
// new layout replaces every entry of its page, a failure leaves the cache.
Result<TextLayout> get_text_layout(EngineThread& e, DocId id, std::uint16_t page,
                                   std::uint64_t epoch);

// Every run of white space becomes one space; nothing is trimmed.
std::u32string normalize_whitespace(std::u32string_view text);

// Every occurrence of the query on the page, from the start of its text. An
// empty query answers nothing, whatever the document.
Result<std::vector<PageMatch>> search_page(EngineThread& e, DocId id, std::uint16_t page,
                                           const std::string& query, SearchOptions opts);

}  // namespace qv::engine
