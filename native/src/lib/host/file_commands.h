// The host's file services on the bridge: save_document, read_document_bytes,
// file_size, path_exists, file_metadata, make_security_bookmark, get_hostname.
#pragma once

#include "lib/bridge/dispatcher.h"

namespace qv::lib {

void register_file_commands(CommandTable& table);

}  // namespace qv::lib
