// Document properties on the bridge: document_properties and
// set_document_metadata (Worker lane; the operation's error text unchanged).
#pragma once

#include "lib/app.h"
#include "properties/properties.h"

namespace qv::lib {

template <>
struct Decode<properties::MetadataPatch> {
  static properties::MetadataPatch read(Json& v) {
    RecordReader r(v, "MetadataPatch", {"title", "author", "subject", "keywords", "creator"});
    properties::MetadataPatch p;
    p.title = r.optional<std::string>("title");
    p.author = r.optional<std::string>("author");
    p.subject = r.optional<std::string>("subject");
    p.keywords = r.optional<std::string>("keywords");
    p.creator = r.optional<std::string>("creator");
    return p;
  }
};

Json to_json(const properties::DocumentProperties& p);

void register_properties_commands(CommandTable& table);

}  // namespace qv::lib

namespace qv::properties {

// Adds the properties commands to start-up.
void attach(lib::StartupHooks& hooks);

}  // namespace qv::properties
