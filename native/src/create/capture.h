// Screenshots through maim (X11): the whole screen, or a window or rectangle
// the user picks (slop's selection: a click takes the window under the
// pointer, a drag a rectangle; Escape or a right click cancels).
#pragma once

#include "util/bytes.h"
#include "util/result.h"

#include <optional>
#include <string>
#include <vector>

namespace qv::create {

enum class CaptureKind { Screen, Window, Selection };

inline constexpr const char* kCaptureTool = "/usr/bin/maim";
inline constexpr const char* kCaptureNoLocation = "Couldn't prepare a location for the screen capture. Try again.";
inline constexpr const char* kCaptureFailed =
    "Screen capture failed. Check that Quorvane PDF Editor has Screen Recording permission in System Settings ▸ "
    "Privacy & Security, then try again.";

// "<tmp>/qvpdf-capture-<pid>-<n>.png", n counting up from 0 in this process.
std::string capture_scratch_path();

// The tool's command line, the tool first: PNG into path, with the
// interactive selection for a window or a rectangle.
std::vector<std::string> capture_args(CaptureKind kind, const std::string& path);

// How one run of the tool ended.
struct ToolExit {
  bool exited_normally = false;
  int status = -1;
  std::string errors;  // its standard error
};

// True when the tool's exit says the user cancelled the selection.
bool capture_cancelled(CaptureKind kind, const ToolExit& exit);

// Runs the tool into a scratch file made for this capture alone (created
// exclusively, private, and kept for the tool to write into) and answers the
// PNG, or nothing when the user cancelled. The scratch file is gone after.
Result<std::optional<Bytes>> run_capture(CaptureKind kind, const std::string& tool = kCaptureTool);

}  // namespace qv::create
