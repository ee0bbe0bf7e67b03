// The desktop program's own bridge commands: the start sequence's
// (app_ready, get_app_config), the run events' (take_pending_open_files,
// close_main_window) and the shell's flags (set_has_dirty, cancel_export).
#pragma once

#include "lib/app.h"
#include "lib/bridge/dispatcher.h"

namespace qv::lib {

// The program's command table: the desktop program's own commands and the
// host's, then each area's (hooks.command_areas, in order). Throws
// std::logic_error on a name registered twice or still pending.
CommandTable build_command_table(const StartupHooks& hooks);

void register_desktop_commands(CommandTable& table);
// set_has_dirty, cancel_export.
void register_shell_commands(CommandTable& table);

}  // namespace qv::lib
