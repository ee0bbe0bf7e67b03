// The command surface's own registrations. The desktop program builds one
// CommandTable at start-up, calls register_surface_commands and every other
// area's registration function on it, then builds the Dispatcher.
#pragma once

#include "lib/bridge/dispatcher.h"

namespace qv::lib {

// The engine commands: open_document, open_document_bytes, close_document,
// reload_document, render_page, render_page_low.
void register_engine_commands(CommandTable& table);
// set_has_dirty, cancel_export.
void register_shell_commands(CommandTable& table);
// save_document, read_document_bytes, file_size, path_exists, file_metadata,
// make_security_bookmark, get_hostname.
void register_file_commands(CommandTable& table);

// search_page, get_text_layout, get_form_fields, list_attachments,
// read_attachment.
void register_read_commands(CommandTable& table);

// encrypt_pdf_bytes, decrypt_document_bytes, read_security_info.
void register_security_commands(CommandTable& table);

// All of the above.
void register_surface_commands(CommandTable& table);

}  // namespace qv::lib
