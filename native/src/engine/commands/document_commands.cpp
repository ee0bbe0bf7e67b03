// Open documents and page images: the engine's commands on the bridge.
#include "engine/commands/engine_commands.h"
#include "engine/commands/engine_json.h"
#include "util/atomic_file.h"

#include <cstdint>
#include <optional>
#include <string>

namespace qv::lib {

// Lets a command argument be read as a list of PageWidth records, as render_batch does for
// `pages`. The page index must fit 16 bits and the width 32.
template <>
struct Decode<engine::PageWidth> {
  static engine::PageWidth read(Json& v) {
    RecordReader r(v, "PageWidth", {"pageIndex", "widthPx"});
    engine::PageWidth p;
    p.page = r.required<std::uint16_t>("pageIndex");
    p.width_px = r.required<std::uint32_t>("widthPx");
    return p;
  }
};

namespace {

Reply doc_info_reply(const engine::DocInfo& info) { return json_reply(to_json(info)); }

// Serves both render_page and render_page_low: the flag only picks the engine call. The lane is
// chosen where the command is registered, so flag and lane have to be kept in step there.
Reply render(Call& c, bool low) {
  auto doc = c.arg<std::uint64_t>("docId");
  auto page = c.arg<std::uint16_t>("pageIndex");
  auto width = c.arg<std::uint32_t>("widthPx");
  auto engine = c.engine();
  return answer(low ? engine.render_page_low(doc, page, width) : engine.render_page(doc, page, width),
                raw_reply);
}

// [{"png": bytes} | {"error": text}, ...] in the order asked.
Reply page_pngs_reply(engine::PagePngs pngs) {
  JsonReply r;
  Json out = Json::array();
  for (auto& png : pngs) {
    // A page that failed becomes an error entry in its own place, so it neither fails the batch
    // nor shifts the pages after it. The image bytes go to the reply object, and the JSON holds
    // what that returns for them.
    if (png) out.push_back({{"png", r.bytes(std::move(png).value())}});
    else out.push_back({{"error", png.error()}});
  }
  // Must be the same reply object that took the bytes above, since finish joins them with the JSON
  // that refers to them.
  return std::move(r).finish(out);
}

Reply render_batch(Call& c, bool low) {
  auto doc = c.arg<std::uint64_t>("docId");
  auto pages = c.arg<std::vector<engine::PageWidth>>("pages");
  // Checked before the engine is asked for anything, so an oversized batch draws no page at all;
  // exactly kMaxBatchPages is still accepted.
  if (pages.size() > engine::kMaxBatchPages)
    throw CallError("invalid args `pages` for command `" + c.command() + "`: at most " +
                    std::to_string(engine::kMaxBatchPages) + " pages a call");
  auto engine = c.engine();
  return answer(low ? engine.render_pages_low(doc, std::move(pages)) : engine.render_pages(doc, std::move(pages)),
                page_pngs_reply);
}

}  // namespace

void register_engine_commands(CommandTable& table) {
  table.add("open_document", Lane::Engine, [](Call& c) {
    auto path = c.arg<FilePath>("path").value;
    c.arg<std::optional<std::string>>("bookmark");  // accepted, not used
    auto password = c.arg<std::optional<std::string>>("password");
    auto info = c.engine().open(path, std::move(password));
    // Saves in this folder that ended with their process left their
    // temporaries beside the documents.
    if (info) sweep_save_leftovers(path);
    return answer(std::move(info), doc_info_reply);
  });
  table.add("open_document_bytes", Lane::Engine, [](Call& c) {
    auto bytes = c.arg<Bytes>("bytes");
    auto password = c.arg<std::optional<std::string>>("password");
    return answer(c.engine().open_document_bytes(std::move(bytes), std::move(password)), doc_info_reply);
  });
  table.add("close_document", Lane::Engine, [](Call& c) {
    auto doc = c.arg<std::uint64_t>("docId");
    return answer(c.engine().close(doc));
  });
  // Keeps the caller's docId and passes new bytes for it. The reply has the same form as that of
  // an open, so the caller can replace its page count and sizes.
  table.add("reload_document", Lane::Engine, [](Call& c) {
    auto doc = c.arg<std::uint64_t>("docId");
    auto bytes = c.arg<Bytes>("bytes");
    return answer(c.engine().reload(doc, std::move(bytes)), doc_info_reply);
  });
  table.add("render_page", Lane::Engine, [](Call& c) { return render(c, false); });
  table.add("render_page_low", Lane::EngineBackground, [](Call& c) { return render(c, true); });
  // Several calls may be under way at once, so the engine records the next
  // pages while the last ones still draw.
  table.add({"render_pages", Lane::Async, ""}, [](Call& c) { return render_batch(c, false); });
  // Shares the Async lane with render_pages; the lower priority comes from the engine call that
  // the flag selects, not from the lane.
  table.add({"render_pages_low", Lane::Async, ""}, [](Call& c) { return render_batch(c, true); });
}

}  // namespace qv::lib
