// The native menu bar's part of start-up: its commands, the bar itself (built
// by the set-up hook) and the clipboard reads behind its document context.
#pragma once

#include "lib/app.h"

namespace qv::menu {

void attach(lib::StartupHooks& hooks);

}  // namespace qv::menu
