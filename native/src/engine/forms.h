// Form fields and embedded files of an open document, read on the engine
// thread. None of these requests changes the document.
#pragma once

#include "engine/engine_thread.h"
#include "engine/read_records.h"

#include <vector>

namespace qv::engine {

// One entry per widget of the interactive form, in page order and then
// annotation order. A document without a form answers an empty list.
Result<std::vector<FormField>> get_form_fields(EngineThread& e, DocId id);

// The embedded files, in the order of the document's name tree.
Result<std::vector<AttachmentInfo>> list_attachments(EngineThread& e, DocId id);

// The bytes of embedded file `index`, unchanged.
Result<Bytes> read_attachment(EngineThread& e, DocId id, std::uint32_t index);

}  // namespace qv::engine
