// Installing an update package (the program's executable) and restarting
// into it.
#pragma once

#include "util/bytes.h"
#include "util/result.h"

#include <string>

typedef struct _GApplication GApplication;

namespace qv::updater {

// The path of the running executable (read once, at start: after an update
// the running image's link names the replaced file).
Result<std::string> running_executable();

// Replaces the file at `target` with `package`: written beside it under a
// temporary name (0600, never through a link), flushed, made executable
// (0755) and renamed over the target. On failure the target is unchanged and
// the temporary is gone.
Status replace_executable(const std::string& target, const Bytes& package);

// Releases the application's bus name (so that the new process becomes the
// primary instance), then executes `executable` with the arguments this
// process started with. Returns only on failure.
Status restart_into(GApplication* app, const std::string& executable);

}  // namespace qv::updater
