// EngineHandle's read requests, each queued as a job for the engine thread.
#include "engine/engine.h"

#include "engine/form_suggest.h"
#include "engine/forms.h"
#include "engine/page_text.h"

namespace qv::engine {

Result<std::vector<PageMatch>> EngineHandle::search_page(DocId id, std::uint16_t page,
                                                         std::string query,
                                                         SearchOptions opts) const {
  // Searches, field suggestions and text layouts go to the Background queue; form fields and
  // attachments go to the Interactive one.
  return run<std::vector<PageMatch>>(
      Queue::Background, [=, query = std::move(query)](EngineThread& e) {
        // The engine:: prefix is needed in each of these jobs: unqualified, the name would find
        // the EngineHandle member being defined, not the free function that does the work on the
        // engine thread. The job owns the query, moved into it, and holds the other arguments by
        // value.
        return engine::search_page(e, id, page, query, opts);
      });
}

Result<std::vector<FormField>> EngineHandle::get_form_fields(DocId id) const {
  return run<std::vector<FormField>>(Queue::Interactive,
                                     [id](EngineThread& e) { return engine::get_form_fields(e, id); });
}

Result<std::vector<FormField>> EngineHandle::suggest_form_fields(DocId id, std::uint16_t page) const {
  return run<std::vector<FormField>>(Queue::Background, [=](EngineThread& e) {
    return engine::suggest_form_fields(e, id, page);
  });
}

Result<TextLayout> EngineHandle::get_text_layout(DocId id, std::uint16_t page,
                                                 std::uint64_t epoch) const {
  // The epoch is not looked at here; it travels with the job and is handed to
  // engine::get_text_layout as given.
  return run<TextLayout>(Queue::Background, [=](EngineThread& e) {
    return engine::get_text_layout(e, id, page, epoch);
  });
}

Result<std::vector<AttachmentInfo>> EngineHandle::list_attachments(DocId id) const {
  return run<std::vector<AttachmentInfo>>(
      Queue::Interactive, [id](EngineThread& e) { return engine::list_attachments(e, id); });
}

Result<Bytes> EngineHandle::read_attachment(DocId id, std::uint32_t index) const {
  // Only the id and index are captured, so nothing in the job refers to the caller's variables.
  return run<Bytes>(Queue::Interactive,
                    [=](EngineThread& e) { return engine::read_attachment(e, id, index); });
}

}  // namespace qv::engine
