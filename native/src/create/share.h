// Sharing the document's file: a popover next to the Share button listing the
// applications that open PDF files, and e-mail (xdg-email --attach). The saved
// file itself is handed over; what the user does next is not reported.
#pragma once

#include "util/result.h"

#include <string>

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkPopover GtkPopover;

namespace qv::create::share {

// The anchor: the button's rectangle in the web view (CSS pixels, origin at
// its top left).
struct ShareRect {
  double x = 0, y = 0, width = 0, height = 0;
};

// The path's last component (invalid UTF-8 replaced), or the whole path when
// it has none.
std::string file_name_of(const std::string& path);

// The command's body, on the main thread: "Can't share "{name}" — it no
// longer exists." when the file's metadata cannot be read; otherwise shows the
// picker over view (the main window's web view, null when there is none).
// Picker errors are written to standard error as "show_share_sheet: {e}".
Status show_share_sheet(const std::string& path, const ShareRect& rect, GtkWidget* view);

// Builds and shows the picker; "Couldn't find the app window to share from."
// without a view. Main thread.
Status show_on_main_thread(const std::string& path, const ShareRect& rect, GtkWidget* view);

// The picker that is up, or null. Main thread.
GtkPopover* active_share_popover();

}  // namespace qv::create::share
