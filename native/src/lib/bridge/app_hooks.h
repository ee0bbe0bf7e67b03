// What only the desktop program can do for a command: show and close its
// windows, and print them. Commands reach it through Call::app().
#pragma once

#include "lib/app_context.h"
#include "util/result.h"

#include <string_view>

typedef struct _GtkWidget GtkWidget;

namespace qv::lib {

struct PrintJob;

class AppHooks {
 public:
  virtual ~AppHooks() = default;
  // Shows the window and gives it the keyboard focus; false when it does not
  // exist. Main thread only.
  virtual bool show_window(std::string_view label) = 0;
  virtual bool window_exists(std::string_view label) const = 0;
  // Hides the window; false when it does not exist. Main thread only.
  virtual bool hide_window(std::string_view) { return false; }
  // Asks the window to close as the user would (its close request runs);
  // false when it does not exist.
  virtual bool close_window(std::string_view label) = 0;
  // Destroys the window at once, without a close request; false when absent.
  virtual bool destroy_window(std::string_view) { return false; }
  // Creates and shows a window on the embedded page config.url.
  virtual Status open_window(const WindowConfig&) { return err("windows are not available"); }
  // The window's web view widget; null when the window does not exist. Main
  // thread only.
  virtual GtkWidget* window_view(std::string_view) { return nullptr; }
  // Opens the system's print dialog over the window for the job. Main thread
  // only.
  virtual Status print_window(std::string_view, PrintJob&&) { return err("print webview is unavailable"); }
};

}  // namespace qv::lib
