// The native menu bar's part of start-up: its commands and the bar itself
// (built by the set-up hook).
#pragma once

#include "lib/app.h"

namespace qv::menu {

void attach(lib::StartupHooks& hooks);

}  // namespace qv::menu
