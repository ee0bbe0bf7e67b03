// The scanner window: the user picks a scanner (SANE's local and network
// devices, no cameras) and scans pages, each written as a PNG file into the
// process's scan directory and announced to "main" as "scanner-page" with its
// path. One window at a time. Events, in order: "scanner-opened" or
// "scanner-failed" (before the command answers), then "scanner-page"s, then
// "scanner-closed".
#pragma once

#include "lib/bridge/events.h"
#include "util/result.h"

#include <string>

typedef struct _GtkWindow GtkWindow;

namespace qv::create::scanner {

inline constexpr const char* kScanInProgress = "A scan is already in progress.";
inline constexpr const char* kPanelTitle = "Scan Document";
inline constexpr const char* kPanelHint = "Connect a scanner over USB, or wait for a network scanner to appear below.";

// "<tmp>/qvpdf-scan-<pid>".
std::string scan_dir_path();

// The scan directory, emptied: whatever was at the path is removed (links
// not followed) and the directory made again, private (0700) and only if
// nobody else made it meanwhile. "Couldn't prepare a location for scanned
// pages: {io error}" otherwise.
Result<std::string> scanner_tmp_dir();

// Removes the scan directory with everything in it; errors are ignored.
void cleanup_scan_scratch();

// The command's body, on the main thread: claims the one panel ("A scan is
// already in progress." when it is taken) and builds it, above `parent` when
// given. Whether it opened is told by the events; a panel that could not be
// built sends "scanner-failed" with "Couldn't open the scanner panel: {reason}".
Status open_scanner_panel(lib::EventSink& events, GtkWindow* parent);

// True from a request until its panel failed or closed.
bool scan_in_flight();

// The panel's window while it is open, else null. Main thread.
GtkWindow* active_scanner_window();

// At exit: closes the panel, ends scanning and SANE, removes the scan directory.
void shut_down();

}  // namespace qv::create::scanner
