// The engine's read requests on the bridge: page search, page text layout,
// form fields and attachments.
#include "engine/commands/engine_commands.h"

#include <cstdint>
#include <string>

namespace qv::lib {

// Both switches are required, so a caller states case and whole-word matching outright instead of
// relying on defaults.
template <>
struct Decode<engine::SearchOptions> {
  static engine::SearchOptions read(Json& v) {
    RecordReader r(v, "SearchOptions", {"matchCase", "wholeWord"});
    engine::SearchOptions opts;
    opts.match_case = r.required<bool>("matchCase");
    opts.whole_word = r.required<bool>("wholeWord");
    return opts;
  }
};

namespace {

// Adapts the engine's to_json overloads to the writer that answer() takes. Callers name T in full,
// because a template passed as a writer has no argument to deduce it from.
template <typename T>
Reply json_of(const T& value) {
  // The name is qualified, so overloads are looked up where this template is defined: a to_json
  // for a new type must be declared in a header included above.
  return json_reply(engine::to_json(value));
}

}  // namespace

void register_read_commands(CommandTable& table) {
  // Search and text layout go on the background lane, while form fields and attachments below use
  // the plain Engine lane.
  table.add("search_page", Lane::EngineBackground, [](Call& c) {
    auto doc = c.arg<std::uint64_t>("docId");
    auto page = c.arg<std::uint16_t>("pageIndex");
    auto query = c.arg<std::string>("query");
    auto opts = c.arg<engine::SearchOptions>("opts");
    return answer(c.engine().search_page(doc, page, std::move(query), opts),
                  json_of<std::vector<engine::PageMatch>>);
  });
  table.add("get_text_layout", Lane::EngineBackground, [](Call& c) {
    auto doc = c.arg<std::uint64_t>("docId");
    auto page = c.arg<std::uint16_t>("pageIndex");
    // Handed to the engine untouched; nothing here compares it.
    auto epoch = c.arg<std::uint64_t>("epoch");
    return answer(c.engine().get_text_layout(doc, page, epoch), json_of<engine::TextLayout>);
  });
  table.add("get_form_fields", Lane::Engine, [](Call& c) {
    auto doc = c.arg<std::uint64_t>("docId");
    return answer(c.engine().get_form_fields(doc), json_of<std::vector<engine::FormField>>);
  });
  // The engine waits on the worker pool, never on the main thread.
  table.add({"suggest_form_fields", Lane::Async, ""}, [](Call& c) {
    auto doc = c.arg<std::uint64_t>("docId");
    auto page = c.arg<std::uint16_t>("pageIndex");
    return answer(c.engine().suggest_form_fields(doc, page), json_of<std::vector<engine::FormField>>);
  });
  table.add("list_attachments", Lane::Engine, [](Call& c) {
    auto doc = c.arg<std::uint64_t>("docId");
    return answer(c.engine().list_attachments(doc), json_of<std::vector<engine::AttachmentInfo>>);
  });
  // `index` is the position that list_attachments reports for the file. The reply is the file's
  // raw bytes, not JSON.
  table.add("read_attachment", Lane::Engine, [](Call& c) {
    auto doc = c.arg<std::uint64_t>("docId");
    auto index = c.arg<std::uint32_t>("index");
    return answer(c.engine().read_attachment(doc, index), raw_reply);
  });
}

}  // namespace qv::lib
