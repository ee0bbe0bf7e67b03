// The updater's and the process's plugin commands and their part of start-up:
// plugin:updater|check, plugin:updater|download_and_install (progress goes to
// the calling window as kUpdateProgressEvent) and plugin:process|restart.
#pragma once

#include "lib/app.h"

namespace qv::updater {

inline constexpr const char* kUpdateProgressEvent = "updater://download-progress";

void attach(lib::StartupHooks& hooks);

}  // namespace qv::updater
