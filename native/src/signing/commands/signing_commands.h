// Signing on the bridge: sign_identity_info, import_p12_identity,
// use_app_identity (Main lane) and certify_document (Async).
#pragma once

#include "lib/app.h"

namespace qv::lib {

void register_signing_commands(CommandTable& table);

}  // namespace qv::lib

namespace qv::signing {

// Adds the signing commands to start-up.
void attach(lib::StartupHooks& hooks);

}  // namespace qv::signing
