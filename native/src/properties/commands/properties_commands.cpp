// Document properties on the bridge.
#include "properties/commands/properties_commands.h"

namespace qv::lib {

namespace {

// An absent value becomes an explicit null, so the key is present in every reply and an empty text
// stays distinct from a missing one.
Json optional_text(const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); }

}  // namespace

Json to_json(const properties::DocumentProperties& p) {
  const auto& d = p.description;
  Json description = Json::object();
  description["title"] = optional_text(d.title);
  description["author"] = optional_text(d.author);
  description["subject"] = optional_text(d.subject);
  description["keywords"] = optional_text(d.keywords);
  description["creator"] = optional_text(d.creator);
  description["producer"] = optional_text(d.producer);
  description["creationDate"] = optional_text(d.creation_date);
  description["modDate"] = optional_text(d.mod_date);
  Json pages = Json::array();
  // Entries carry no page number; a reader has to rely on their position in the array.
  for (const auto& page : p.page_sizes) {
    Json j = Json::object();
    j["widthPts"] = json_f32(page.width_pts);
    j["heightPts"] = json_f32(page.height_pts);
    j["label"] = optional_text(page.label);
    pages.push_back(std::move(j));
  }
  Json fonts = Json::array();
  for (const auto& font : p.fonts) {
    Json j = Json::object();
    j["name"] = font.name;
    j["subtype"] = font.subtype;
    j["encoding"] = optional_text(font.encoding);
    j["embedded"] = font.embedded;
    j["subset"] = font.subset;
    fonts.push_back(std::move(j));
  }
  Json custom = Json::array();
  // Written as [key, value] pairs instead of an object, which keeps the order and any repeated
  // key.
  for (const auto& [key, value] : p.custom) custom.push_back(Json::array({key, value}));
  // The finished parts are moved in, so description, pages, fonts and custom must not be used
  // after this point.
  Json out = Json::object();
  out["description"] = std::move(description);
  out["pdfVersion"] = p.pdf_version;
  out["pageCount"] = p.page_count;
  out["pageSizes"] = std::move(pages);
  out["fonts"] = std::move(fonts);
  out["tagged"] = p.tagged;
  out["fastWebView"] = p.fast_web_view;
  out["custom"] = std::move(custom);
  out["hasXmp"] = p.has_xmp;
  return out;
}

// Both parse a whole document, so they run on the worker pool, off the main thread.
void register_properties_commands(CommandTable& table) {
  table.add("document_properties", Lane::Worker, [](Call& c) {
    auto bytes = c.arg<Bytes>("bytes");
    return answer(properties::read_properties(bytes),
                  [](const properties::DocumentProperties& p) { return json_reply(to_json(p)); });
  });
  // The patch is read by the Decode specialisation in the header, which knows five fields; the
  // producer is not among them. A field left out stays unset and keeps the document's entry, while
  // an empty text removes it. The overload without a time is called, so the caller cannot choose
  // the modification date. The reply is the rewritten document's bytes; nothing is saved here.
  table.add("set_document_metadata", Lane::Worker, [](Call& c) {
    auto bytes = c.arg<Bytes>("bytes");
    auto patch = c.arg<properties::MetadataPatch>("patch");
    return answer(properties::apply_metadata(bytes, patch), bytes_reply);
  });
}

}  // namespace qv::lib

namespace qv::properties {

// Only records the function; the commands exist once start-up runs the hook with its table.
void attach(lib::StartupHooks& hooks) { hooks.command_areas.push_back(lib::register_properties_commands); }

}  // namespace qv::properties
