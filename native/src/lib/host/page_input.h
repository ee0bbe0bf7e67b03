// Input the main window's page gets through the shell rather than from
// WebKit: files dropped from outside (with their paths and the drop point),
// the desktop's pinch gesture, and the editing keys, which reach the page
// before any menu accelerator.
#pragma once

#include "lib/bridge/events.h"
#include "lib/host/windows.h"

#include <gtk/gtk.h>

#include <string>
#include <string_view>
#include <vector>

namespace qv::lib {

// Events to the page. Positions are CSS pixels from the view's top-left.
inline constexpr const char* kFileDragOverEvent = "file-drag-over";    // {x, y}
inline constexpr const char* kFileDragLeaveEvent = "file-drag-leave";  // {}
inline constexpr const char* kFileDropEvent = "file-drop";             // {paths, x, y}
inline constexpr const char* kZoomGestureEvent = "zoom-gesture";       // {phase, scale, x, y}

// Catches file drops, forwards pinches and routes editing keys for the
// window's web view; events go to the page of `window.label`.
void install_page_input(AppWindow& window, EventSink& events);

// The local paths of a text/uri-list (RFC 2483: CRLF lines, "#" comments);
// entries that are not local files are left out.
std::vector<std::string> paths_from_uri_list(std::string_view uri_list);

// Ctrl+C, Ctrl+V, Ctrl+X and Ctrl+A (no Alt, no Shift): keys a focused
// text field or the page handles before the menu's accelerators.
bool is_editing_shortcut(guint keyval, GdkModifierType state);

}  // namespace qv::lib
