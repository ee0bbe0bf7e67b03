// Export on the bridge: export_document (one export at a time, progress as
// "export-progress" events to "main", cancelled through cancel_export).
#pragma once

#include "lib/app.h"

namespace qv::lib {

void register_export_commands(CommandTable& table);

}  // namespace qv::lib

namespace qv::exporter {

// Adds the export commands to start-up.
void attach(lib::StartupHooks& hooks);

}  // namespace qv::exporter
