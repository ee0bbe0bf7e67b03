// The desktop program's own bridge commands: the start sequence's
// (app_ready, get_app_config) and the run events' (take_pending_open_files,
// close_main_window).
#pragma once

#include "lib/bridge/dispatcher.h"

namespace qv::lib {

void register_desktop_commands(CommandTable& table);

}  // namespace qv::lib
