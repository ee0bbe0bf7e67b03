// Password protection on the bridge: encrypt_pdf_bytes, decrypt_document_bytes
// and read_security_info (Worker lane; the operation's error text unchanged),
// and check_encryption_passwords (Main lane) for the Protect dialog.
#pragma once

#include "lib/app.h"

namespace qv::lib {

void register_security_commands(CommandTable& table);

}  // namespace qv::lib

namespace qv::security {

// Adds the security commands to start-up.
void attach(lib::StartupHooks& hooks);

}  // namespace qv::security
