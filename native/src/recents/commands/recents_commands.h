// The recent files' pictures on the bridge: save_recent_thumb (engine
// background lane, so the main thread never waits for the render) and
// get_recent_thumbs (main lane).
#pragma once

#include "lib/app.h"
#include "util/result.h"

#include <string>

namespace qv::lib {

// The picture folder: the user's data folder, the application id, "thumbs";
// "could not resolve app data dir: " and the reason when there is none.
Result<std::string> thumbs_dir();

void register_recents_commands(CommandTable& table);

}  // namespace qv::lib

namespace qv::recents {

// Adds the recent-file commands to start-up.
void attach(lib::StartupHooks& hooks);

}  // namespace qv::recents
