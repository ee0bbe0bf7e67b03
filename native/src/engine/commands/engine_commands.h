// The engine's commands on the bridge. Each runs on the Engine lane and
// answers the engine's value, or its error text unchanged.
#pragma once

#include "lib/app.h"

namespace qv::lib {

// open_document, open_document_bytes, close_document, reload_document,
// render_page, render_page_low, render_pages, render_pages_low.
void register_engine_commands(CommandTable& table);
// search_page, get_text_layout, get_form_fields, suggest_form_fields,
// list_attachments, read_attachment.
void register_read_commands(CommandTable& table);
// apply_text_edit.
void register_edit_commands(CommandTable& table);

}  // namespace qv::lib

namespace qv::engine {

// Adds the engine's commands to start-up.
void attach(lib::StartupHooks& hooks);

}  // namespace qv::engine
