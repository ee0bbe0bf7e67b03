// The dialog plugin's commands: plugin:dialog|open, |save and |message, shown
// modal to the calling window and answered when the user answers.
#pragma once

#include "lib/bridge/transport.h"

namespace qv::lib {

void register_dialog_plugin(Plugins& plugins);

}  // namespace qv::lib
