// Shows a file in the desktop's file manager: the file manager's ShowItems
// call on the session bus selects it in its folder; without a file manager
// that answers, the folder is opened in the default handler for folders.
#pragma once

#include "util/result.h"

#include <functional>
#include <string>

typedef struct _GDBusConnection GDBusConnection;

namespace qv::lib {

// Checks the path (absolute, existing) and asks `bus` (the session bus when
// null) to show it; `done` runs once on the calling thread's main context.
void reveal_in_folder(const std::string& path, GDBusConnection* bus, std::function<void(Status)> done);

}  // namespace qv::lib
