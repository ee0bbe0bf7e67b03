// Online services on the bridge (on the Main lane, but for store_vault_file,
// which opens what it stores on the engine): get_api_token, set_api_token,
// clear_api_token, vault_cache_path, store_vault_file,
// remove_vault_cache_file, open_wizard_window, close_wizard_window.
#pragma once

#include "lib/app.h"

namespace qv::lib {

void register_online_commands(CommandTable& table);

}  // namespace qv::lib

namespace qv::online {

// Adds the online commands to start-up.
void attach(lib::StartupHooks& hooks);

}  // namespace qv::online
